/*
 * Starts the Python OAuth server as a child process, learns its port from the first line it
 * prints, and talks to it over a QNetworkAccessManager. Admin makes a blocking GET for control and
 * counts, while Browse starts a chain of requests that finish later on the event loop and raise
 * visited_.
 */
#include "support/oauth_test_server.h"

#include "support/wait.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <stdexcept>

OAuthTestServer::OAuthTestServer(const std::string& user) {
    process_.setProgram(QStringLiteral("python3"));
    process_.setArguments({QStringLiteral(POSTLET_TEST_DATA_DIR "/support/oauth_test_server.py"),
                           QString::fromStdString(user)});
    process_.start();
    QByteArray out;
    // Waits up to 15 s for a line on standard output or for the process to end. The text after
    // "port=" becomes the port, and a missing or zero port kills the child and throws with both
    // outputs.
    const bool ready = WaitUntil(
        [&] {
            out += process_.readAllStandardOutput();
            return out.contains('\n') || process_.state() == QProcess::NotRunning;
        },
        15000);
    const int at = out.indexOf("port=");
    if (ready && at >= 0)
        port_ = quint16(out.mid(at + 5).trimmed().toUInt());
    if (port_ == 0) {
        const std::string report = (out + process_.readAllStandardError()).toStdString();
        process_.kill();
        process_.waitForFinished(5000);
        throw std::runtime_error("the OAuth test server did not start: " + report);
    }
}

OAuthTestServer::~OAuthTestServer() {
    process_.closeWriteChannel(); // it ends when its input does
    // Five seconds for the child to end by itself before it is killed.
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::string OAuthTestServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

QJsonObject OAuthTestServer::Admin(const std::string& what) {
    QNetworkRequest request(QUrl(QString::fromStdString(Url("/admin/" + what))));
    std::unique_ptr<QNetworkReply> reply(network_.get(request));
    if (!WaitUntil([&] { return reply->isFinished(); }, 10000))
        throw std::runtime_error("the OAuth test server did not answer /admin/" + what);
    // A body that is not a JSON object yields an empty object, so Count then reads 0.
    return QJsonDocument::fromJson(reply->readAll()).object();
}

bool OAuthTestServer::Browse(const QUrl& url, const std::function<QUrl(const QUrl&)>& tamper) {
    // Three hops: the first page plus at most three redirects, so at most four pages are counted.
    Follow(tamper ? tamper(url) : url, 3);
    return true;
}

void OAuthTestServer::Follow(const QUrl& url, int hopsLeft) {
    QNetworkRequest request(url);
    // Manual redirects keep each hop a request of its own, so each page reached is counted once
    // and each Location is resolved against the page that gave it, which allows relative targets.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network_.get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, url, hopsLeft] {
        reply->deleteLater();
        // visited_ rises only as replies finish, after Browse has returned.
        ++visited_;
        const QVariant location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (location.isValid() && hopsLeft > 0)
            Follow(url.resolved(location.toUrl()), hopsLeft - 1);
    });
}
