// A loopback stand-in for the model-hosting services: an HTTPS server on 127.0.0.1 with a test
// certificate, on a thread of its own, that records each request with its form parts and answers
// with a fixed status and body. The certificate is signed by a test CA that a test trusts
// process-wide for the duration of its run (trustTestCa); nothing here turns off a TLS check.
// Header-only.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QString>
#include <QTimer>

namespace upload_stub {

// Made with openssl for these tests only, valid 2000 to 2100: a CA and a server certificate for
// the address 127.0.0.1 signed by it, with the server's key.
inline const char kCaPem[] = R"(
-----BEGIN CERTIFICATE-----
MIIBezCCASCgAwIBAgICEAAwCgYIKoZIzj0EAwIwIzEhMB8GA1UEAwwYTHVtYWtv
cmRlIHVwbG9hZCB0ZXN0IENBMCAXDTAwMDEwMTAwMDAwMFoYDzIxMDAwMTAxMDAw
MDAwWjAjMSEwHwYDVQQDDBhMdW1ha29yZGUgdXBsb2FkIHRlc3QgQ0EwWTATBgcq
hkjOPQIBBggqhkjOPQMBBwNCAAQFEUbIq9j9uEz2fawUDgsBT0TxWaEA25mxxxYy
TrOpL6gpq2Ud9Zm5Ah80WFpLpheRBgTqW3Bv17GqUG2CdnzWo0IwQDAPBgNVHRMB
Af8EBTADAQH/MA4GA1UdDwEB/wQEAwIBBjAdBgNVHQ4EFgQU8YIhdq5NpXq08XoL
oo4EA2pTDU8wCgYIKoZIzj0EAwIDSQAwRgIhAJNszF200ixoU7clWxov2vjcIMqU
+rNUmrMxOkGBk1hyAiEA4SUYsYM9/03QW5uBlDTsqSgEZ99EwqNa32FBtkScvXo=
-----END CERTIFICATE-----
)";
inline const char kServerPem[] = R"(
-----BEGIN CERTIFICATE-----
MIIBqjCCAVCgAwIBAgICEAEwCgYIKoZIzj0EAwIwIzEhMB8GA1UEAwwYTHVtYWtv
cmRlIHVwbG9hZCB0ZXN0IENBMCAXDTAwMDEwMTAwMDAwMFoYDzIxMDAwMTAxMDAw
MDAwWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjOPQMB
BwNCAAQf42HwepiCoeKCrClWwIEAiIqNvP4BOGgbSrgcqnnWODgvEyLcbVpxOAOs
lqPicA6HoX1VgD3qmq0FXY0pyTa/o4GAMH4wCQYDVR0TBAIwADALBgNVHQ8EBAMC
B4AwEwYDVR0lBAwwCgYIKwYBBQUHAwEwDwYDVR0RBAgwBocEfwAAATAfBgNVHSME
GDAWgBTxgiF2rk2lerTxeguijgQDalMNTzAdBgNVHQ4EFgQU6pghcgJflzk4aOfB
mdt37FGvqmUwCgYIKoZIzj0EAwIDSAAwRQIhAI4rNEOEAENnTByccnx3hA3Xfn36
mImzusYqt4vZ66woAiB8v2bwlKBtpODGQSNLxpzcOCjhxgD9VSD8QSGHs0P3oA==
-----END CERTIFICATE-----
)";
inline const char kServerKeyPem[] = R"(
-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgLLK34GkGtF/UYLtO
4vM/uFzVUM/EskYKCjsg7/RMXLShRANCAAQf42HwepiCoeKCrClWwIEAiIqNvP4B
OGgbSrgcqnnWODgvEyLcbVpxOAOslqPicA6HoX1VgD3qmq0FXY0pyTa/
-----END PRIVATE KEY-----
)";

// The process's one application object, made on first use unless the test made one already (a
// window's test has its own; Qt's objects must not outlive it).
inline QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "lumak_commands_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// Trusts the test CA for every TLS connection of the process made from now on, or no longer.
inline void trustTestCa(bool trust) {
    static const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration configuration = original;
    if (trust)
        configuration.addCaCertificates(QSslCertificate::fromData(kCaPem, QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

struct Part {
    QList<QByteArray> headerNames;  // lower-cased, in order
    QByteArray name;
    QByteArray filename;
    QByteArray contentType;
    QByteArray body;
};

struct Request {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;  // lower-cased names
    QByteArray body;
    std::vector<Part> parts;
};

struct Reply {
    int status = 200;
    QByteArray body;
    int delayMs = 0;  // before the answer goes out
};

// The value of a parameter of a header ("name" of form-data; name="x"), quotes removed.
inline QByteArray headerParameter(const QByteArray& header, const QByteArray& parameter) {
    for (QByteArray item : header.split(';')) {
        item = item.trimmed();
        if (!item.startsWith(parameter + "="))
            continue;
        QByteArray value = item.mid(parameter.size() + 1);
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return QByteArray();
}

// The parts of a multipart/form-data body.
inline std::vector<Part> multipartParts(const QByteArray& contentType, const QByteArray& body) {
    std::vector<Part> parts;
    const QByteArray boundary = headerParameter(contentType, "boundary");
    if (boundary.isEmpty())
        return parts;
    const QByteArray delimiter = "--" + boundary;
    qsizetype at = body.indexOf(delimiter);
    while (at >= 0) {
        at += delimiter.size();
        if (body.mid(at, 2) == "--")
            break;
        const qsizetype next = body.indexOf("\r\n" + delimiter, at);
        if (next < 0)
            break;
        const QByteArray chunk = body.mid(at + 2, next - at - 2);
        const qsizetype headerEnd = chunk.indexOf("\r\n\r\n");
        Part part;
        for (const QByteArray& line : chunk.left(headerEnd).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            part.headerNames.push_back(name);
            if (name == "content-disposition") {
                part.name = headerParameter(value, "name");
                part.filename = headerParameter(value, "filename");
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        part.body = chunk.mid(headerEnd + 4);
        parts.push_back(part);
        at = next + 2;
    }
    return parts;
}

class StubServer {
public:
    explicit StubServer(Reply reply) : reply_(std::move(reply)) {
        application();
        std::promise<quint16> listening;
        std::future<quint16> port = listening.get_future();
        thread_ = std::thread([this, &listening] { serve(listening); });
        port_ = port.get();
    }
    ~StubServer() {
        stopping_ = true;
        thread_.join();
    }
    StubServer(const StubServer&) = delete;
    StubServer& operator=(const StubServer&) = delete;

    QString address() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }
    std::vector<Request> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::size_t requestCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.size();
    }
    int repliesSent() const { return repliesSent_; }
    // Connections the client closed after its request, before the answer.
    int closedBeforeReply() const { return closedBeforeReply_; }
    // Connections refused in the handshake or by a socket error.
    int failedConnections() const { return failed_; }

private:
    void serve(std::promise<quint16>& listening) {
        // First, so that this thread has an event dispatcher for the server's socket notifier.
        QEventLoop loop;
        QSslServer server;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(QByteArray(kServerPem), QSsl::Pem));
        configuration.setPrivateKey(QSslKey(QByteArray(kServerKeyPem), QSsl::Ec));
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(configuration);
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&] {
            while (server.hasPendingConnections())
                follow(static_cast<QSslSocket*>(server.nextPendingConnection()));
        });
        QObject::connect(&server, &QSslServer::errorOccurred, &server, [&] { ++failed_; });
        const bool ok = server.listen(QHostAddress::LocalHost, 0);
        listening.set_value(ok ? server.serverPort() : 0);
        QTimer stop;
        QObject::connect(&stop, &QTimer::timeout, &loop, [&] {
            if (stopping_)
                loop.quit();
        });
        stop.start(10);
        loop.exec();
        // The sockets left go with the server, without their handlers.
        for (QSslSocket* socket : server.findChildren<QSslSocket*>())
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
    }

    struct Connection {
        QByteArray buffer;
        bool complete = false;
        bool answered = false;
    };

    // Reads one request from the socket and answers it, after the delay, unless the client left.
    void follow(QSslSocket* socket) {
        connections_.push_back(std::make_unique<Connection>());
        Connection* state = connections_.back().get();
        QObject::connect(socket, &QSslSocket::readyRead, socket, [=] {
            state->buffer.append(socket->readAll());
            const qsizetype headerEnd = state->buffer.indexOf("\r\n\r\n");
            if (state->complete || headerEnd < 0)
                return;
            Request request;
            const QList<QByteArray> lines = state->buffer.left(headerEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers[lines[i].left(colon).trimmed().toLower()] =
                        lines[i].mid(colon + 1).trimmed();
            }
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (state->buffer.size() - headerEnd - 4 < length)
                return;
            state->complete = true;
            request.body = state->buffer.mid(headerEnd + 4, length);
            request.parts = multipartParts(request.headers.value("content-type"), request.body);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            QTimer::singleShot(reply_.delayMs, socket, [=] {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    return;
                state->answered = true;
                ++repliesSent_;
                socket->write("HTTP/1.1 " + QByteArray::number(reply_.status) +
                              " Stub\r\nContent-Type: " + "application/json\r\nContent-Length: " +
                              QByteArray::number(reply_.body.size()) + "\r\nConnection: close\r\n\r\n" +
                              reply_.body);
                socket->disconnectFromHost();
            });
        });
        QObject::connect(socket, &QSslSocket::disconnected, socket, [=] {
            if (state->complete && !state->answered)
                ++closedBeforeReply_;
            socket->deleteLater();
        });
    }

    Reply reply_;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::atomic<int> repliesSent_{0};
    std::atomic<int> closedBeforeReply_{0};
    std::atomic<int> failed_{0};
    std::vector<std::unique_ptr<Connection>> connections_;  // the server thread's
};

}  // namespace upload_stub
