/*
 * A scripted POP3 server on top of LineServer. Each accepted connection gets a greeting, then a
 * loop that records every command, asks the optional hook for a replacement reply, and otherwise
 * answers from the SASL state machine or the default command handler. The mailbox is shared by all
 * connections under mutex_, either as a stored list or as a count plus a function that makes
 * message n on demand. Deletions are kept per session and applied to the stored list only at QUIT.
 * Hook replies can also end a connection by repeating, falling silent, resetting or closing after
 * draining.
 */
#include "support/pop3_script_server.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>

namespace {

// For example, ".x\r\nSubject: y\r\n" becomes "..x\r\nSubject: y\r\n"; a last line without LF is
// still copied.
std::string Stuffed(const std::string& header) {
    // Header lines beginning with "." go out dot-stuffed.
    std::string out;
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find('\n', start);
        end = end == std::string::npos ? header.size() : end + 1;
        if (header[start] == '.')
            out += '.';
        out.append(header, start, end - start);
        start = end;
    }
    return out;
}

// The first `lines` lines of a text of CR LF ended lines (all of them when negative).
std::string FirstLines(const std::string& text, long lines) {
    // For example, 2 lines of "a\r\nb\r\nc\r\n" give "a\r\nb\r\n", 0 gives an empty string, and a
    // count above the number of lines gives the whole text.
    if (lines < 0)
        return text;
    std::size_t end = 0;
    for (long i = 0; i < lines && end < text.size(); ++i) {
        const std::size_t next = text.find('\n', end);
        end = next == std::string::npos ? text.size() : next + 1;
    }
    return text.substr(0, end);
}

// The size of a message as a server reports it: its header, the empty line and its body.
std::int32_t DefaultSize(const Pop3ScriptServer::Message& m) {
    // A 9-byte header with body "x\r\n" gives 9 + 2 + 3 = 14; without a body the result is the
    // header size plus 20.
    if (m.body.empty())
        return static_cast<std::int32_t>(m.header.size() + 20);
    return static_cast<std::int32_t>(m.header.size() + 2 + m.body.size());
}

// Splits on single spaces and keeps empty pieces: "TOP 1 0" gives three words, "NOOP " gives
// "NOOP" and an empty word, and an empty command gives one empty word, so words[0] always exists.
std::vector<std::string> Words(const std::string& command) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= command.size()) {
        std::size_t blank = command.find(' ', start);
        if (blank == std::string::npos)
            blank = command.size();
        words.push_back(command.substr(start, blank - start));
        start = blank + 1;
    }
    return words;
}

std::optional<std::string> FromBase64(const std::string& text) {
    // Any character outside base64 makes the whole line fail instead of being skipped; an empty
    // line decodes to an empty message.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded.toStdString();
}

std::string ToBase64(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

const char kAuthFailed[] = "-ERR [AUTH] Authentication failed.\r\n";

} // namespace

// One connection's state.
struct Pop3ScriptServer::Session {
    // Zero-based indexes of messages marked with DELE in this session. No index repeats, since a
    // deleted message no longer counts as alive and a second DELE of it is refused.
    std::vector<std::size_t> deleted;
    bool loggedIn = false;
    bool quit = false;
    std::string user;
    // A SASL exchange under way: what the next line of the client is.
    enum class Sasl { None, PlainMessage, ScramFirst, ScramFinal, ScramDone };
    Sasl sasl = Sasl::None;
    // Made at the SCRAM first step and used again for the final one.
    std::unique_ptr<ScramServerSide> scram;
};

Pop3ScriptServer::Pop3ScriptServer(std::vector<Message> messages, Options options, Hook hook)
    : options_(std::move(options)), hook_(std::move(hook)) {
    // The mailbox is filled before the LineServer, and so its thread, exists, so the first
    // connection already sees it.
    SetMailbox(std::move(messages));
    server_ =
        std::make_unique<LineServer>([this](LineConnection& c) { Serve(c); }, options_.loopback);
}

Pop3ScriptServer::~Pop3ScriptServer() {
    Stop();
}

std::uint16_t Pop3ScriptServer::Port() const {
    return server_->Port();
}

void Pop3ScriptServer::Stop() {
    server_->Stop();
}

Pop3ScriptServer::Message Pop3ScriptServer::MakeMessage(const std::vector<std::string>& lines,
                                                        std::int32_t size, std::string uid) {
    // Each header line gets CR LF; a size of 0 is left for SetMailbox to fill in.
    Message m;
    for (const std::string& line : lines)
        m.header += line + "\r\n";
    m.size = size;
    m.uid = std::move(uid);
    return m;
}

Pop3ScriptServer::Message Pop3ScriptServer::MakeMessage(const std::vector<std::string>& lines,
                                                        const std::vector<std::string>& bodyLines,
                                                        std::string uid) {
    // Size 0 is passed, so SetMailbox computes the size from the header and the body.
    Message m = MakeMessage(lines, 0, std::move(uid));
    for (const std::string& line : bodyLines)
        m.body += line + "\r\n";
    return m;
}

std::vector<Pop3ScriptServer::Message> Pop3ScriptServer::Mailbox() const {
    std::lock_guard lock(mutex_);
    return mailbox_;
}

void Pop3ScriptServer::SetMailbox(std::vector<Message> messages) {
    std::lock_guard lock(mutex_);
    // Size 0 and an empty uid are filled in here; for example, the third message gets "uid-3". Any
    // generator set before is dropped.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].size == 0)
            messages[i].size = DefaultSize(messages[i]);
        if (messages[i].uid.empty())
            messages[i].uid = "uid-" + std::to_string(i + 1);
    }
    mailbox_ = std::move(messages);
    generatedCount_ = 0;
    generate_ = nullptr;
}

void Pop3ScriptServer::SetGeneratedMailbox(std::int32_t count, MakeMessageFn make) {
    std::lock_guard lock(mutex_);
    // The stored list is emptied, so the count and the function alone decide what STAT, LIST, TOP
    // and UIDL see, and QUIT removes nothing.
    mailbox_.clear();
    generatedCount_ = count;
    generate_ = std::move(make);
}

std::vector<std::string> Pop3ScriptServer::Commands(int connection) const {
    std::lock_guard lock(mutex_);
    if (connection < 0 || connection >= static_cast<int>(commands_.size()))
        return {};
    return commands_[static_cast<std::size_t>(connection)];
}

std::vector<std::string> Pop3ScriptServer::AllCommands() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> all;
    for (const auto& c : commands_)
        all.insert(all.end(), c.begin(), c.end());
    return all;
}

int Pop3ScriptServer::Connections() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(commands_.size());
}

std::vector<int> Pop3ScriptServer::InFlightCounts(int connection) const {
    std::lock_guard lock(mutex_);
    if (connection < 0 || connection >= static_cast<int>(inFlight_.size()))
        return {};
    return inFlight_[static_cast<std::size_t>(connection)];
}

void Pop3ScriptServer::Serve(LineConnection& connection) {
    const int number = connection.Number();
    {
        std::lock_guard lock(mutex_);
        // commands_ and inFlight_ grow to number + 1 before anything is recorded, and commands_'s
        // size is what Connections reports.
        commands_.resize(static_cast<std::size_t>(number) + 1);
        inFlight_.resize(static_cast<std::size_t>(number) + 1);
    }
    // The hook is first asked with an empty command for the greeting; a replacement that ends the
    // connection ends the session before any command is read.
    if (auto replaced = hook_ ? hook_(number, "") : std::nullopt) {
        if (SendReplaced(connection, *replaced))
            return;
    } else if (!connection.Send(options_.greeting, options_.pieceSize)) {
        return;
    }

    Session session;
    while (!session.quit) {
        std::optional<std::string> line = connection.ReadLine();
        if (!line)
            return;
        std::string command = *line;
        // CR and LF are stripped from the end, so "STAT\r\n" is recorded and matched as "STAT".
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
            command.pop_back();
        {
            std::lock_guard lock(mutex_);
            commands_[static_cast<std::size_t>(number)].push_back(command);
            // With countInFlight, the lines already sent but not yet read are logged as each
            // command is taken, which shows how many commands a client pipelined.
            if (options_.countInFlight)
                inFlight_[static_cast<std::size_t>(number)].push_back(
                    static_cast<int>(connection.LinesWaiting()));
        }
        std::optional<Reply> replaced = hook_ ? hook_(number, command) : std::nullopt;
        // A hook reply replaces the normal handling. QUIT still ends the loop, and any SASL
        // exchange under way is dropped, so the client's next line is read as a command.
        if (replaced) {
            if (SendReplaced(connection, *replaced))
                return;
            if (command == "QUIT")
                session.quit = true;
            session.sasl = Session::Sasl::None;
            continue;
        }
        const std::string reply = session.sasl != Session::Sasl::None
                                      ? SaslStep(command, session)
                                      : DefaultReply(command, session);
        // The send result is ignored; the loop ends only when ReadLine returns nothing or QUIT is
        // seen.
        connection.Send(reply, options_.pieceSize);
    }
    connection.Close();
}

// Returns true when the reply also ended the connection, so Serve stops; plain bytes return false
// and the session goes on. Only the first set option among repeat, silent, resetAfter and
// closeAfter applies, in that order.
bool Pop3ScriptServer::SendReplaced(LineConnection& connection, const Reply& reply) {
    connection.Send(reply.bytes, options_.pieceSize);
    if (!reply.repeat.empty())
        SendRepeated(connection, reply);
    else if (reply.silent)
        connection.StaySilent();
    else if (reply.resetAfter)
        connection.Reset();
    else if (reply.closeAfter)
        connection.CloseAfterDraining();
    else
        return false;
    return true;
}

// The pattern is copied into a block of at least 64 KiB, and only whole blocks are sent while they
// fit under repeatLimit. A 1000-byte pattern makes a 66000-byte block, and a limit of 200000 sends
// three blocks, 198000 bytes. repeated_ counts what was sent before the connection falls silent.
void Pop3ScriptServer::SendRepeated(LineConnection& connection, const Reply& reply) {
    std::string block;
    while (block.size() < 65536)
        block += reply.repeat;
    for (std::size_t sent = 0; sent + block.size() <= reply.repeatLimit; sent += block.size()) {
        if (!connection.Send(block))
            return;
        repeated_ += block.size();
    }
    connection.StaySilent();
}

std::string Pop3ScriptServer::StartAuth(const std::vector<std::string>& words, Session& session) {
    // "AUTH PLAIN" gets an empty challenge and waits for the next line; "AUTH PLAIN <base64>" is
    // handled at once as that line. A missing mechanism, more than three words or a session
    // already logged in is refused.
    if (session.loggedIn || words.size() < 2 || words.size() > 3)
        return "-ERR bad AUTH\r\n";
    const std::string& mechanism = words[1];
    if (mechanism == "PLAIN")
        session.sasl = Session::Sasl::PlainMessage;
    else if (mechanism == "SCRAM-SHA-256")
        session.sasl = Session::Sasl::ScramFirst;
    else
        return "-ERR unknown mechanism\r\n";
    if (words.size() == 2)
        return "+ \r\n"; // no initial response: an empty challenge asks for it
    return SaslStep(words[2], session);
}

std::string Pop3ScriptServer::SaslStep(const std::string& line, Session& session) {
    // The state drops to None before anything else, so an abort, bad base64 or any failure ends
    // the exchange and the next line is a command again. Only a SCRAM step that succeeds sets the
    // next state.
    const Session::Sasl step = session.sasl;
    session.sasl = Session::Sasl::None;
    if (line == "*")
        return "-ERR Authentication aborted\r\n";
    const std::optional<std::string> message = FromBase64(line);
    if (!message)
        return "-ERR bad base64\r\n";
    switch (step) {
    case Session::Sasl::None:
        break;
    case Session::Sasl::PlainMessage: {
        const auto credentials = ParsePlainMessage(*message);
        if (!credentials || credentials->user != options_.user ||
            credentials->password != options_.password)
            return kAuthFailed;
        session.loggedIn = true;
        return "+OK logged in\r\n";
    }
    case Session::Sasl::ScramFirst: {
        session.scram = std::make_unique<ScramServerSide>(options_.user, options_.password,
                                                          options_.scramSignature);
        const auto first = session.scram->First(*message);
        if (!first)
            return kAuthFailed;
        session.sasl = Session::Sasl::ScramFinal;
        return "+ " + ToBase64(*first) + "\r\n";
    }
    case Session::Sasl::ScramFinal: {
        const auto final = session.scram->Final(*message);
        if (!final)
            return kAuthFailed;
        // Without scramSendsSignature, the server's final message is not sent and the log-in
        // succeeds at once. Otherwise it goes out as a challenge, and the client must answer with
        // an empty response.
        if (!options_.scramSendsSignature) {
            session.loggedIn = true;
            return "+OK logged in\r\n";
        }
        session.sasl = Session::Sasl::ScramDone;
        return "+ " + ToBase64(*final) + "\r\n";
    }
    case Session::Sasl::ScramDone:
        // Only an empty response completes the exchange.
        if (!message->empty())
            return kAuthFailed;
        session.loggedIn = true;
        return "+OK logged in\r\n";
    }
    return kAuthFailed;
}

std::string Pop3ScriptServer::DefaultReply(const std::string& command, Session& session) {
    const std::vector<std::string> words = Words(command);
    const std::string& verb = words[0];
    std::vector<std::size_t>& deleted = session.deleted;
    // CAPA is answered only when enabled; otherwise it falls to the end and gets "-ERR not logged
    // in" or "-ERR unknown command". TOP and USER are always listed, and the extra lines depend on
    // whether the session is logged in.
    if (verb == "CAPA" && options_.capa) {
        std::string capa = "+OK\r\nTOP\r\nUSER\r\n";
        if (options_.uidl)
            capa += "UIDL\r\n";
        if (options_.capaPipelining)
            capa += "PIPELINING\r\n";
        if (!options_.sasl.empty())
            capa += "SASL " + options_.sasl + "\r\n";
        for (const std::string& line :
             session.loggedIn ? options_.capabilitiesAfterLogIn : options_.capabilitiesBeforeLogIn)
            capa += line + "\r\n";
        return capa + ".\r\n";
    }
    if (verb == "USER") {
        // The user is everything after "USER ", spaces included; a bare USER clears it.
        session.user = words.size() > 1 ? command.substr(5) : "";
        return "+OK\r\n";
    }
    if (verb == "PASS") {
        if (session.user == options_.user && command.substr(5) == options_.password) {
            session.loggedIn = true;
            return "+OK logged in\r\n";
        }
        return kAuthFailed;
    }
    if (verb == "APOP") {
        // The timestamp is the greeting's text from '<' through '>', brackets included. The
        // client's digest must equal ApopDigestOf that timestamp and the configured password.
        const std::size_t open = options_.greeting.find('<');
        const std::size_t close = options_.greeting.find('>', open);
        if (open == std::string::npos || close == std::string::npos || words.size() != 3)
            return "-ERR no APOP here\r\n";
        const std::string timestamp = options_.greeting.substr(open, close - open + 1);
        if (words[1] != options_.user || words[2] != ApopDigestOf(timestamp, options_.password))
            return kAuthFailed;
        session.loggedIn = true;
        return "+OK logged in\r\n";
    }
    if (verb == "AUTH")
        return StartAuth(words, session);
    // QUIT is accepted before log-in too.
    if (verb == "QUIT") {
        session.quit = true;
        std::lock_guard lock(mutex_);
        // Erasing from the highest index down keeps lower indexes pointing at the same messages:
        // deletions {0, 2} erase index 2, then 0. A generated mailbox keeps every message.
        std::sort(deleted.rbegin(), deleted.rend());
        for (std::size_t index : deleted) {
            if (!generate_)
                mailbox_.erase(mailbox_.begin() + static_cast<std::ptrdiff_t>(index));
        }
        return "+OK bye\r\n";
    }
    if (!session.loggedIn)
        return "-ERR not logged in\r\n";

    // The lock is held for the rest of the call, generator calls included, so the mailbox cannot
    // change between counting and reading.
    std::lock_guard lock(mutex_);
    const std::size_t size =
        generate_ ? static_cast<std::size_t>(generatedCount_) : mailbox_.size();
    Message made;
    // Message at index, stored or made now (valid until the next call).
    auto message = [&](std::size_t index) -> const Message& {
        if (!generate_)
            return mailbox_[index];
        made = generate_(static_cast<std::int32_t>(index + 1));
        if (made.size == 0)
            made.size = DefaultSize(made);
        if (made.uid.empty())
            made.uid = "uid-" + std::to_string(index + 1);
        return made;
    };
    auto alive = [&](std::size_t index) {
        return index < size && std::find(deleted.begin(), deleted.end(), index) == deleted.end();
    };
    // Parses a 1-based number and returns the 0-based index only for a message that is alive: "2"
    // gives 1, while "0", "2x", a deleted message or one past the end give nothing.
    auto number_of = [&](std::size_t word) -> std::optional<std::size_t> {
        if (words.size() <= word)
            return std::nullopt;
        char* end = nullptr;
        const long n = std::strtol(words[word].c_str(), &end, 10);
        if (*end != '\0' || n < 1 || !alive(static_cast<std::size_t>(n - 1)))
            return std::nullopt;
        return static_cast<std::size_t>(n - 1);
    };
    if (verb == "STAT") {
        // For example, two messages of 14 and 30 bytes with the first deleted give "+OK 1 30".
        long total = 0;
        int count = 0;
        for (std::size_t i = 0; i < size; ++i) {
            if (alive(i)) {
                ++count;
                total += message(i).size;
            }
        }
        return "+OK " + std::to_string(count) + " " + std::to_string(total) + "\r\n";
    }
    if (verb == "TOP") {
        const auto index = number_of(1);
        if (!index)
            return "-ERR no such message\r\n";
        // Without a line count the whole body is sent; a word that is not a number reads as 0,
        // giving only the header and the blank line.
        const long lines = words.size() > 2 ? std::strtol(words[2].c_str(), nullptr, 10) : -1;
        const Message& m = message(*index);
        return "+OK\r\n" + Stuffed(m.header) + "\r\n" + Stuffed(FirstLines(m.body, lines)) +
               ".\r\n";
    }
    if (verb == "LIST") {
        // A bare LIST has no number and is refused. The reply repeats the number as the client
        // wrote it.
        const auto index = number_of(1);
        if (!index)
            return "-ERR no such message\r\n";
        return "+OK " + words[1] + " " + std::to_string(message(*index).size) + "\r\n";
    }
    if (verb == "UIDL") {
        if (!options_.uidl)
            return "-ERR unknown command\r\n";
        std::string listing = "+OK\r\n";
        // Only the full listing is given, and any argument is ignored. Numbers stay those of the
        // mailbox, so a deleted message leaves a gap.
        for (std::size_t i = 0; i < size; ++i) {
            if (alive(i))
                listing += std::to_string(i + 1) + " " + message(i).uid + "\r\n";
        }
        return listing + ".\r\n";
    }
    if (verb == "DELE") {
        const auto index = number_of(1);
        if (!index)
            return "-ERR no such message\r\n";
        deleted.push_back(*index);
        return "+OK deleted\r\n";
    }
    if (verb == "RSET") {
        // Clears only this session's marks; nothing has been removed yet, since removal waits for
        // QUIT.
        deleted.clear();
        return "+OK\r\n";
    }
    if (verb == "NOOP")
        return "+OK\r\n";
    return "-ERR unknown command\r\n";
}
