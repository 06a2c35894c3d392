/*
 * Reads CAPA listing lines into Pop3Capabilities flags, then resolves the configured auth setting
 * against those flags, the TLS state and the greeting timestamp. Take must see every listing line
 * before ChooseMechanism runs. An impossible choice is raised through FailLogIn, never replaced by
 * a weaker mechanism. MechanismName supplies the name shown in those reasons, and OAuthSaslName
 * picks the SASL name for an OAuth 2.0 log-in.
 */
#include "net/login_mechanism.h"

#include "net/login_failure.h"
#include "platform/integer_text.h"
#include "platform/text_util.h"

namespace {

// The next word of `line` from `at`, words separated by blanks.
std::string_view NextWord(std::string_view line, std::size_t& at) {
    // Runs of blanks are skipped; at the end an empty view comes back, which ends the SASL loop.
    while (at < line.size() && line[at] == ' ')
        ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ')
        ++at;
    return line.substr(start, at - start);
}

} // namespace

void Pop3Capabilities::Take(std::string_view line) {
    std::size_t at = 0;
    const std::string_view tag = NextWord(line, at);
    // Tags match in any case, and unknown tags are ignored. A repeated LOGIN-DELAY or EXPIRE line
    // overwrites the earlier value, while SASL flags only ever turn on.
    if (EqualsNoCase(tag, "PIPELINING")) {
        pipelining = true;
    } else if (EqualsNoCase(tag, "LOGIN-DELAY")) {
        // S: LOGIN-DELAY 900 (or "LOGIN-DELAY 900 USER": the delay may change at log-in)
        loginDelay = TryParsePlainNumber(NextWord(line, at));
    } else if (EqualsNoCase(tag, "EXPIRE")) {
        // S: EXPIRE 0, EXPIRE NEVER, EXPIRE 30 USER
        const std::string_view days = NextWord(line, at);
        // NEVER in any case becomes kExpireNever (-1). Only the second word counts, so a trailing
        // USER is ignored.
        expireDays = EqualsNoCase(days, "NEVER") ? std::optional<std::int32_t>(kExpireNever)
                                                 : TryParsePlainNumber(days);
    } else if (EqualsNoCase(tag, "SASL")) {
        // S: SASL PLAIN SCRAM-SHA-256
        for (std::string_view name = NextWord(line, at); !name.empty(); name = NextWord(line, at)) {
            // Names the client cannot use, such as CRAM-MD5, are passed over.
            if (EqualsNoCase(name, "SCRAM-SHA-256"))
                saslScramSha256 = true;
            else if (EqualsNoCase(name, "PLAIN"))
                saslPlain = true;
            else if (EqualsNoCase(name, "OAUTHBEARER"))
                saslOAuthBearer = true;
            else if (EqualsNoCase(name, "XOAUTH2"))
                saslXOAuth2 = true;
        }
    }
}

TAuthMechanism ChooseMechanism(TAuthMechanism chosen, const Pop3Capabilities& capabilities,
                               bool insideTls, bool greetingHasTimestamp) {
    switch (chosen) {
    case TAuthMechanism::Best:
        // SCRAM is taken with or without TLS, PLAIN only inside it. APOP and OAuth 2.0 are never
        // chosen for Best.
        if (capabilities.saslScramSha256)
            return TAuthMechanism::ScramSha256;
        if (capabilities.saslPlain && insideTls)
            return TAuthMechanism::Plain;
        return TAuthMechanism::UserPass;
    case TAuthMechanism::UserPass:
        // USER/PASS is used as asked, whatever CAPA listed.
        return chosen;
    case TAuthMechanism::Apop:
        // FailLogIn never returns, so the return below is reached only when the check passed.
        if (!greetingHasTimestamp)
            FailLogIn(LoginFailure::NotOffered, MechanismName(chosen));
        return chosen;
    case TAuthMechanism::Plain:
        // TLS is checked first, so on a clear connection the reason is the missing TLS even when
        // PLAIN is not offered either.
        if (!insideTls)
            FailLogIn(LoginFailure::NeedsTls, MechanismName(chosen));
        if (!capabilities.saslPlain)
            FailLogIn(LoginFailure::NotOffered, MechanismName(chosen));
        return chosen;
    case TAuthMechanism::ScramSha256:
        if (!capabilities.saslScramSha256)
            FailLogIn(LoginFailure::NotOffered, MechanismName(chosen));
        return chosen;
    case TAuthMechanism::OAuth2:
        // The token is as good as the password for its lifetime: never in clear text.
        if (!insideTls)
            FailLogIn(LoginFailure::TokenNeedsTls, MechanismName(chosen));
        // Either OAuth SASL name is enough; OAuthSaslName later picks which one to send.
        if (!capabilities.saslOAuthBearer && !capabilities.saslXOAuth2)
            FailLogIn(LoginFailure::NotOffered, MechanismName(chosen));
        return chosen;
    }
    // A value outside the enumeration never means a weaker log-in.
    FailLogIn(LoginFailure::NotOffered, "?");
}

std::string_view MechanismName(TAuthMechanism mechanism) {
    switch (mechanism) {
    case TAuthMechanism::Best:
        // Best has no name of its own and shows as "?".
        return "?";
    case TAuthMechanism::UserPass:
        return "USER/PASS";
    case TAuthMechanism::Apop:
        return "APOP";
    case TAuthMechanism::Plain:
        return "SASL PLAIN";
    case TAuthMechanism::ScramSha256:
        return "SCRAM-SHA-256";
    case TAuthMechanism::OAuth2:
        return "OAuth 2.0";
    }
    return "?";
}

std::string_view OAuthSaslName(const Pop3Capabilities& capabilities) {
    // XOAUTH2 is returned whenever OAUTHBEARER is absent; ChooseMechanism has already failed an
    // OAuth 2.0 log-in that offers neither.
    return capabilities.saslOAuthBearer ? "OAUTHBEARER" : "XOAUTH2";
}
