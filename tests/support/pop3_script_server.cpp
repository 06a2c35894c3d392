#include "support/pop3_script_server.h"

#include <algorithm>
#include <cstdio>

namespace {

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

} // namespace

Pop3ScriptServer::Pop3ScriptServer(std::vector<Message> messages, Options options, Hook hook)
    : options_(std::move(options)), hook_(std::move(hook)) {
    SetMailbox(std::move(messages));
    server_ = std::make_unique<LineServer>([this](LineConnection& c) { Serve(c); },
                                           options_.loopback);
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
    Message m;
    for (const std::string& line : lines)
        m.header += line + "\r\n";
    m.size = size;
    m.uid = std::move(uid);
    return m;
}

std::vector<Pop3ScriptServer::Message> Pop3ScriptServer::Mailbox() const {
    std::lock_guard lock(mutex_);
    return mailbox_;
}

void Pop3ScriptServer::SetMailbox(std::vector<Message> messages) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].size == 0)
            messages[i].size = static_cast<std::int32_t>(messages[i].header.size() + 20);
        if (messages[i].uid.empty())
            messages[i].uid = "uid-" + std::to_string(i + 1);
    }
    mailbox_ = std::move(messages);
    generatedCount_ = 0;
    generate_ = nullptr;
}

void Pop3ScriptServer::SetGeneratedMailbox(std::int32_t count, MakeMessageFn make) {
    std::lock_guard lock(mutex_);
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
        commands_.resize(static_cast<std::size_t>(number) + 1);
        inFlight_.resize(static_cast<std::size_t>(number) + 1);
    }
    if (auto replaced = hook_ ? hook_(number, "") : std::nullopt) {
        if (SendReplaced(connection, *replaced))
            return;
    } else if (!connection.Send(options_.greeting, options_.pieceSize)) {
        return;
    }

    std::vector<std::size_t> deleted;
    bool loggedIn = false;
    bool quit = false;
    std::string user;
    while (!quit) {
        std::optional<std::string> line = connection.ReadLine();
        if (!line)
            return;
        std::string command = *line;
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
            command.pop_back();
        {
            std::lock_guard lock(mutex_);
            commands_[static_cast<std::size_t>(number)].push_back(command);
            if (options_.countInFlight)
                inFlight_[static_cast<std::size_t>(number)].push_back(
                    static_cast<int>(connection.LinesWaiting()));
        }
        std::optional<Reply> replaced = hook_ ? hook_(number, command) : std::nullopt;
        if (replaced) {
            if (SendReplaced(connection, *replaced))
                return;
            if (command == "QUIT")
                quit = true;
            continue;
        }
        const std::string reply = DefaultReply(connection, command, deleted, loggedIn, user, quit);
        connection.Send(reply, options_.pieceSize);
    }
    connection.Close();
}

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

std::string Pop3ScriptServer::DefaultReply(LineConnection&, const std::string& command,
                                           std::vector<std::size_t>& deleted, bool& loggedIn,
                                           std::string& user, bool& quit) {
    const std::vector<std::string> words = Words(command);
    const std::string& verb = words[0];
    if (verb == "CAPA") {
        std::string capa = "+OK\r\nTOP\r\nUSER\r\n";
        if (options_.uidl)
            capa += "UIDL\r\n";
        if (options_.capaPipelining)
            capa += "PIPELINING\r\n";
        for (const std::string& line :
             loggedIn ? options_.capabilitiesAfterLogIn : options_.capabilitiesBeforeLogIn)
            capa += line + "\r\n";
        return capa + ".\r\n";
    }
    if (verb == "USER") {
        user = words.size() > 1 ? command.substr(5) : "";
        return "+OK\r\n";
    }
    if (verb == "PASS") {
        if (user == options_.user && command.substr(5) == options_.password) {
            loggedIn = true;
            return "+OK logged in\r\n";
        }
        return "-ERR [AUTH] Authentication failed.\r\n";
    }
    if (verb == "QUIT") {
        quit = true;
        std::lock_guard lock(mutex_);
        std::sort(deleted.rbegin(), deleted.rend());
        for (std::size_t index : deleted) {
            if (!generate_)
                mailbox_.erase(mailbox_.begin() + static_cast<std::ptrdiff_t>(index));
        }
        return "+OK bye\r\n";
    }
    if (!loggedIn)
        return "-ERR not logged in\r\n";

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
            made.size = static_cast<std::int32_t>(made.header.size() + 20);
        if (made.uid.empty())
            made.uid = "uid-" + std::to_string(index + 1);
        return made;
    };
    auto alive = [&](std::size_t index) {
        return index < size && std::find(deleted.begin(), deleted.end(), index) == deleted.end();
    };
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
        return "+OK\r\n" + Stuffed(message(*index).header) + "\r\n.\r\n";
    }
    if (verb == "LIST") {
        const auto index = number_of(1);
        if (!index)
            return "-ERR no such message\r\n";
        return "+OK " + words[1] + " " + std::to_string(message(*index).size) + "\r\n";
    }
    if (verb == "UIDL") {
        if (!options_.uidl)
            return "-ERR unknown command\r\n";
        std::string listing = "+OK\r\n";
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
        deleted.clear();
        return "+OK\r\n";
    }
    if (verb == "NOOP")
        return "+OK\r\n";
    return "-ERR unknown command\r\n";
}
