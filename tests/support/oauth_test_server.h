#pragma once

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>

// The tests' own OAuth 2.0 authorization server (oauth_test_server.py): issues codes
// and tokens, checks PKCE, and answers Dovecot's introspection. Runs in a python3
// process of its own on 127.0.0.1 at a port the system picks; ends with this object
// (its standard input closes). A failed start throws with the process's output.
class OAuthTestServer {
public:
    explicit OAuthTestServer(const std::string& user = "alice");
    ~OAuthTestServer();
    OAuthTestServer(const OAuthTestServer&) = delete;
    OAuthTestServer& operator=(const OAuthTestServer&) = delete;

    quint16 Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Url(const std::string& path) const;

    // GET /admin/<what> (revoke, expire, set?key=value, stats): the server's counts.
    QJsonObject Admin(const std::string& what);
    int Count(const std::string& name) {
        return Admin("stats").value(QString::fromStdString(name)).toInt();
    }

    // A browser: follows `url` (after `tamper` rewrote it, if given) and the redirect
    // it answers with, as a browser would, without waiting for either. Returns true,
    // as a browser that opened does. `Visited` counts the pages reached.
    bool Browse(const QUrl& url, const std::function<QUrl(const QUrl&)>& tamper = {});
    int Visited() const { return visited_; }

private:
    void Follow(const QUrl& url, int hopsLeft);

    QProcess process_;
    quint16 port_ = 0;
    QNetworkAccessManager network_;
    int visited_ = 0;
};
