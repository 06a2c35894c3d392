#pragma once

#include "net/sock_error.h"
#include "net/socket_transport.h"
#include "net/transport_extras.h"
#include "support/line_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Exposes what a derived class sees of the transport; Write and Writeln come from
// the extras, for the tests that send free text.
class ProbeTransport : public TTextTransport {
public:
    using TTextTransport::TTextTransport;
    std::size_t Buffered() const { return ReceiveBuffer.Size(); }
    std::string BufferedBytes() const { return ReceiveBuffer.Contents(); }
    // What the POP3 client does before it reads a greeting.
    void ClearReceived() { ReceiveBuffer.Clear(); }
    using TSocketTransport::ReadLnBefore;
};

// A transport aimed at a scripted server on 127.0.0.1, with every event it fires
// recorded in order.
class TransportTest : public ::testing::Test {
protected:
    TransportTest() { transport.SetHost("127.0.0.1"); }
    // Scripts may use members of derived fixtures, which are gone before ours.
    void TearDown() override {
        if (server)
            server->Stop();
    }
    void Serve(LineServer::Script script) {
        server = std::make_unique<LineServer>(std::move(script));
        transport.SetHost("127.0.0.1");
        transport.SetPort(server->Port());
    }
    void RecordEvents() {
        transport.OnConnect = [this] { events.push_back("connect"); };
        transport.OnDisconnect = [this] { events.push_back("disconnect"); };
        transport.OnConnectionFailed = [this] { events.push_back("failed"); };
        transport.OnHostResolved = [this] { events.push_back("resolved"); };
        transport.OnSocketError = [this](std::uint16_t, const std::string& text) {
            events.push_back("error " + text);
        };
    }
    // The message of the ESockError (or a class derived from it) that `action`
    // raises, or "no exception".
    template <typename Error = ESockError>
    static std::string FailureOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const Error& error) {
            return error.Message();
        }
        return "no exception";
    }

    std::unique_ptr<LineServer> server;
    ProbeTransport transport;
    std::vector<std::string> events;
};
