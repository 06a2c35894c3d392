/*
 * Gives each LoginFailure its Shift_JIS reason line and raises the "Authentication failed"
 * Exception. FailLogIn consults the reply's response code only for a refusal. FailTokenRefused
 * appends the OAuth error status and keeps the reply line whole.
 */
#include "net/login_failure.h"

#include "net/failure_cause.h"

#include "platform/exception.h"
#include "platform/sjis_codec.h"
#include "platform/text_util.h"

std::string LoginFailureReason(LoginFailure failure, std::string_view mechanism) {
    // A std::string copy lets the name join the Sjis texts with +.
    const std::string name(mechanism);
    switch (failure) {
    case LoginFailure::NotOffered:
        return Sjis("ｻｰﾊﾞが") + name +
               Sjis("に対応していません (認証方式の設定を確認して下さい)。");
    case LoginFailure::NeedsTls:
        return name +
               Sjis("はﾊﾟｽﾜｰﾄﾞをそのまま送るため、暗号化(STLSかSSL/TLS)した接続でしか使いません。");
    case LoginFailure::Refused:
        return Sjis("ｻｰﾊﾞが") + name + Sjis("でのﾛｸﾞｲﾝを拒否しました。");
    case LoginFailure::ServerNotProven:
        return Sjis("ｻｰﾊﾞの署名(") + name +
               Sjis(")が正しくありません。接続先が本物のｻｰﾊﾞではない恐れがあります。");
    case LoginFailure::Malformed:
        return Sjis("ｻｰﾊﾞの") + name + Sjis("の応答を読み取れません。");
    case LoginFailure::CannotEncode:
        return Sjis("ﾕｰｻﾞ名かﾊﾟｽﾜｰﾄﾞに") + name + Sjis("で送れない文字があります。");
    case LoginFailure::TokenNeedsTls:
        return name +
               Sjis(
                   "はｱｸｾｽﾄｰｸﾝをそのまま送るため、暗号化(STLSかSSL/TLS)した接続でしか使いません。");
    case LoginFailure::TokenRefused:
        return Sjis("ｻｰﾊﾞが") + name + Sjis("のｱｸｾｽﾄｰｸﾝを受け付けませんでした。");
    case LoginFailure::SignInNeeded:
        // This is the only reason that leaves out the mechanism name.
        return Sjis("ｻｲﾝｲﾝが必要です");
    }
    // A value outside the enumeration gives an empty reason.
    return {};
}

void FailLogIn(LoginFailure failure, std::string_view mechanism, std::string_view serverReply,
               std::optional<std::int32_t> loginDelay) {
    std::optional<std::string> reason;
    // Only a refusal reads the code. "-ERR [LOGIN-DELAY]" after AUTH then gives the log-in delay
    // reason, while failures found locally keep their own reason.
    if (failure == LoginFailure::Refused)
        reason = ReasonOfResponseCode(serverReply, loginDelay);
    throw Exception("Authentication failed",
                    FailureCause{reason.value_or(LoginFailureReason(failure, mechanism)),
                                 ServerWords(serverReply)});
}

void FailTokenRefused(std::string_view mechanism, std::string_view status,
                      std::string_view serverReply) {
    std::string reason = LoginFailureReason(LoginFailure::TokenRefused, mechanism);
    if (!status.empty())
        reason += " (" + std::string(status) + ")";
    throw Exception("Authentication failed",
                    FailureCause{std::move(reason), std::string(WithoutLineEnd(serverReply))});
}
