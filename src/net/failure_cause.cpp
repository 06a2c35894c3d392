/*
 * Turns POP3 replies, socket errors and transport failures into a FailureCause: a reason line in
 * Shift_JIS plus the server's own words. For a reply, CauseOfReply first checks for the "-ERR"
 * status. ReasonOfResponseCode then reads the bracketed code through AfterStatus, CodeLength and
 * Upper, and cuts it to its known levels with CodeLevels. Without a known code it falls back to
 * the plain refusal of the command that was answered. RaiseReply wraps the cause in an Exception.
 * SocketErrorCause hands the errors shared with the transport to TransportCause, so both paths use
 * the same wording.
 */
#include "net/failure_cause.h"

#include "net/socket_error_text.h"
#include "platform/sjis_codec.h"
#include "platform/text_util.h"

#include <cctype>

namespace {

// The status word and the blank after it ("-ERR ", "+OK ").
std::string_view AfterStatus(std::string_view line) {
    // Without a blank the view is empty, so a bare "-ERR" has neither a code nor words.
    const std::size_t blank = line.find(' ');
    return blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
}

// "[" code "]" right after the status; the code's length with its brackets, or 0.
std::size_t CodeLength(std::string_view rest) {
    // The "[" must follow the first blank directly; in "-ERR  [AUTH]", with two blanks, no code is
    // found.
    if (rest.empty() || rest.front() != '[')
        return 0;
    const std::size_t close = rest.find(']');
    // A code is one word: a "]" far away, or a blank before it, is text in brackets.
    if (close == std::string_view::npos || close == 1 || close > 64 ||
        rest.substr(1, close - 1).find(' ') != std::string_view::npos)
        return 0;
    // For "[AUTH] bad", close is 5, so the length is 6, covering "[AUTH]".
    return close + 1;
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// The code up to the detail `levels` deep: "SYS/TEMP/DISK" at 2 is "SYS/TEMP".
std::string CodeLevels(const std::string& code, int levels) {
    std::size_t end = 0;
    for (int level = 0; level < levels; ++level) {
        // Each search starts past the last slash. For "SYS/TEMP/DISK" at 2, end goes 3, then 8,
        // giving "SYS/TEMP". With fewer slashes than levels, as in "AUTH" at 1, the whole code
        // comes back.
        end = code.find('/', end == 0 ? 0 : end + 1);
        if (end == std::string::npos)
            return code;
    }
    return code.substr(0, end);
}

std::string LoginDelayReason(std::optional<std::int32_t> seconds) {
    std::string reason = Sjis("前回のﾛｸﾞｲﾝから間もないため、ﾛｸﾞｲﾝできません");
    // The wait is added only when the delay is known and positive; 900 reads as 15分.
    if (seconds && *seconds > 0)
        reason += Sjis(" (ﾛｸﾞｲﾝは") + WaitText(*seconds) + Sjis("に1回まで)");
    return reason + Sjis("。");
}

// A plain negative reply, read by the command it answers.
std::string PlainRefusal(Pop3Step step) {
    switch (step) {
    case Pop3Step::Greeting:
        return Sjis("ｻｰﾊﾞが接続を受け付けませんでした。");
    case Pop3Step::LogIn:
        return Sjis("ﾕｰｻﾞ名またはﾊﾟｽﾜｰﾄﾞが違います。");
    case Pop3Step::Stat:
        return Sjis("ｻｰﾊﾞがﾒｰﾙの数を返しませんでした。");
    case Pop3Step::Top:
        return Sjis("ｻｰﾊﾞがﾍｯﾀﾞの取得を断りました。");
    case Pop3Step::List:
        return Sjis("ｻｰﾊﾞがﾒｰﾙのｻｲｽﾞを返しませんでした。");
    case Pop3Step::Uidl:
        return Sjis("ｻｰﾊﾞがﾒｰﾙの一覧を返しませんでした。");
    case Pop3Step::Dele:
        return Sjis("ｻｰﾊﾞがﾒｰﾙの削除を断りました。");
    case Pop3Step::Quit:
        return Sjis("ｻｰﾊﾞがﾛｸﾞｱｳﾄを断りました。");
    case Pop3Step::Stls:
        return Sjis("ｻｰﾊﾞがTLS (STLS) を断りました。");
    case Pop3Step::Other:
        break;
    }
    // Other falls through to the generic refusal.
    return Sjis("ｻｰﾊﾞがｺﾏﾝﾄﾞを断りました。");
}

} // namespace

std::string ResponseCode(std::string_view reply) {
    const std::string_view rest = AfterStatus(WithoutLineEnd(reply));
    const std::size_t length = CodeLength(rest);
    // Taking length - 2 drops both brackets: "[auth]" gives "AUTH".
    return length == 0 ? std::string() : Upper(rest.substr(1, length - 2));
}

std::string ServerWords(std::string_view reply) {
    const std::string_view line = WithoutLineEnd(reply);
    const std::string_view status = line.substr(0, line.find(' '));
    // A line without a POP3 status, such as a SASL continuation, is returned whole and trimmed.
    if (status != "-ERR" && status != "+OK")
        return Trim(line);
    std::string_view rest = AfterStatus(line);
    // With no code, CodeLength returns 0 and rest stays as it is.
    rest = rest.substr(CodeLength(rest));
    return Trim(rest);
}

FailureCause CauseOfReply(std::string_view reply, Pop3Step step,
                          std::optional<std::int32_t> loginDelay) {
    const std::string_view line = WithoutLineEnd(reply);
    // The match is exact and case-sensitive. Any other first word is reported as a non-POP3 server
    // at the greeting, and as a malformed reply after a command.
    if (line.substr(0, line.find(' ')) != "-ERR") {
        // No POP3 status at all: another protocol, or no reply of this command.
        if (step == Pop3Step::Greeting)
            return {Sjis("このﾎﾟｰﾄのｻｰﾊﾞはPOP3で応答しません (ﾎﾟｰﾄ番号を確認して下さい)。"),
                    Trim(line)};
        return MalformedReplyCause(reply);
    }
    // A known code wins over the step: "-ERR [IN-USE]" after PASS gives the mailbox-in-use reason,
    // not a wrong password.
    return {ReasonOfResponseCode(reply, loginDelay).value_or(PlainRefusal(step)),
            ServerWords(reply)};
}

std::optional<std::string> ReasonOfResponseCode(std::string_view reply,
                                                std::optional<std::int32_t> loginDelay) {
    const std::string code = ResponseCode(reply);
    // Detail below a known level is passed over (RFC 2449 section 8).
    const std::string top = CodeLevels(code, 1);
    // "AUTH/X" still matches AUTH at level 1, and "SYS/TEMP/DISK" matches SYS/TEMP at level 2.
    const std::string second = CodeLevels(code, 2);
    if (top == "AUTH")
        return Sjis("ﾕｰｻﾞ名またはﾊﾟｽﾜｰﾄﾞが違います。");
    if (top == "IN-USE")
        return Sjis("ﾒｰﾙﾎﾞｯｸｽは他のﾌﾟﾛｸﾞﾗﾑが使用中です。");
    if (top == "LOGIN-DELAY")
        return LoginDelayReason(loginDelay);
    if (second == "SYS/TEMP")
        return Sjis("ｻｰﾊﾞに一時的な障害が起きています。しばらくしてからやり直して下さい。");
    if (second == "SYS/PERM")
        return Sjis("ｻｰﾊﾞに障害が起きています。ｻｰﾊﾞの管理者に問い合わせて下さい。");
    // An empty code, a bare "SYS" or an unknown one gives nothing, so the caller falls back to the
    // plain refusal.
    return std::nullopt;
}

void RaiseReply(const std::string& reply, Pop3Step step, const std::string& message,
                std::optional<std::int32_t> loginDelay) {
    // An empty message makes the raw reply the exception text.
    throw Exception(message.empty() ? reply : message, CauseOfReply(reply, step, loginDelay));
}

FailureCause MalformedReplyCause(std::string_view reply) {
    return {Sjis("ｻｰﾊﾞの応答が正しくありません。"), Trim(WithoutLineEnd(reply))};
}

FailureCause SocketErrorCause(std::uint16_t code) {
    // The numbers are Windows Sockets codes; unlisted ones get the generic text with
    // LookupErrorText.
    switch (code) {
    case 10061: // ECONNREFUSED
        return {Sjis("ｻｰﾊﾞが接続を拒否しました (ﾎｽﾄ名とﾎﾟｰﾄ番号を確認して下さい)。"), {}};
    case 10060: // ETIMEDOUT
        return TransportCause(TransportFailure::NoAnswer);
    case 10050: // ENETDOWN
    case 10051: // ENETUNREACH
        return {Sjis("ﾈｯﾄﾜｰｸに接続できません。"), {}};
    case 10064: // EHOSTDOWN
    case 10065: // EHOSTUNREACH
        return {Sjis("ｻｰﾊﾞまでの経路がありません。"), {}};
    case 10052: // ENETRESET
    case 10053: // ECONNABORTED
    case 10054: // ECONNRESET
    case 10058: // EPIPE, ESHUTDOWN
        return TransportCause(TransportFailure::ClosedByServer);
    case 10057: // ENOTCONN
        return TransportCause(TransportFailure::NotConnected);
    case 10047: // EAFNOSUPPORT
        return {Sjis("このｺﾝﾋﾟｭｰﾀはｻｰﾊﾞのｱﾄﾞﾚｽの種類 (IPv4/IPv6) に対応していません。"), {}};
    default:
        break;
    }
    return {Sjis("通信ｴﾗｰが起きました (") + LookupErrorText(code) + Sjis(")。"), {}};
}

FailureCause TransportCause(TransportFailure failure) {
    switch (failure) {
    case TransportFailure::HostNotFound:
        return {Sjis("ﾎｽﾄ名が見つかりません。"), {}};
    case TransportFailure::HostLookupTimedOut:
        return {Sjis("ﾎｽﾄ名の検索が時間内に終わりませんでした。"), {}};
    case TransportFailure::NoAnswer:
        return {Sjis("時間内にｻｰﾊﾞから応答がありませんでした。"), {}};
    case TransportFailure::ClosedByServer:
        return {Sjis("ｻｰﾊﾞが接続を切断しました。"), {}};
    case TransportFailure::NotConnected:
        return {Sjis("ｻｰﾊﾞとの接続が切れています。"), {}};
    case TransportFailure::RepliesAheadLost:
        return {Sjis("先に送ったｺﾏﾝﾄﾞへの応答を読めませんでした。"), {}};
    }
    // A value outside the enumeration gives an empty cause.
    return {};
}

std::string WaitText(std::int64_t seconds) {
    // Anything under a minute, negatives clamped to 0, is seconds only: -5 gives 0秒.
    if (seconds < 60)
        return std::to_string(seconds < 0 ? 0 : seconds) + Sjis("秒");
    const std::int64_t hours = seconds / 3600;
    // 3725 splits into 1 hour, 2 minutes and 5 seconds, giving 1時間2分5秒. Zero parts are left out,
    // so 7200 is 2時間.
    const std::int64_t minutes = seconds % 3600 / 60;
    const std::int64_t rest = seconds % 60;
    std::string text;
    if (hours > 0)
        text += std::to_string(hours) + Sjis("時間");
    if (minutes > 0)
        text += std::to_string(minutes) + Sjis("分");
    if (rest > 0)
        text += std::to_string(rest) + Sjis("秒");
    return text;
}
