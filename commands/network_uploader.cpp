/*
 * Sends a chunk's packaged mesh to the chosen service and tells the user how it went. run()
 * settles the addresses, packages and transfers inside one progress run, then judges the outcome
 * by replyBody_ and status_. transfer() lends its local network manager to sendRequest() through
 * manager_ and waits in an event loop until done_ is set and finished() is emitted. An exception
 * from the progress callback is held until that loop has ended and is then raised again.
 */
#include "commands/network_uploader.h"

#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QHttpPart>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "commands/model_upload.h"
#include "commands/ui_services.h"
#include "foundation/progress.h"

namespace network_upload {

// How often a cancel of the progress dialog is looked for while the request is in flight.
constexpr int kCancelPollMs = 50;

// Translations are looked up under the context "UploadModelDialog", so a text changed here loses
// its translation there.
QString tr(const char* source) {
    return QCoreApplication::translate("UploadModelDialog", source);
}

}  // namespace network_upload

NetworkUploader::NetworkUploader(UiServices& ui, int service, std::string token, std::string title,
                                 std::string description, std::shared_ptr<Chunk> chunk)
    : ui_(ui),
      service_(service),
      token_(std::move(token)),
      title_(std::move(title)),
      description_(std::move(description)),
      chunk_(std::move(chunk)) {}

NetworkUploader::~NetworkUploader() = default;

bool NetworkUploader::run() {
    using network_upload::tr;
    // Results of an earlier run must not decide this one.
    replyBody_.clear();
    status_ = -1;
    UiServices& ui = ui_;
    address_ = model_upload::requestAddress(ui.settings(), service_);
    // An unknown service number also gives an empty address but passes this check. No request is
    // then made, and the run ends with the connection warning.
    if (model_upload::service(service_) && address_.isEmpty()) {
        ui.showWarning(tr("Can't upload model") + ": " + tr("The service address must be an https address."));
        return false;
    }
    const QString prefix = model_upload::pagePrefix(ui.settings(), service_);
    bool packaged = false;
    ui.runWithProgress([&](ProgressCallback* progress) {
        packaged = package(progress);
        // Runs even when packaging failed: sendRequest() returns null for an empty archive, and
        // the transfer ends at once.
        transfer(progress);
        return packaged;
    });
    // An empty body counts as no answer, whatever the status was.
    if (packaged && !replyBody_.empty()) {
        // A success status without a usable identifier falls through to the warning, for example
        // as error 200.
        if (status_ >= 200 && status_ <= 299) {
            const QString address = model_upload::pageAddress(prefix, service_, status_, replyBody_);
            if (!address.isEmpty()) {
                ui.showInformation(tr("The model is uploaded to %1.").arg(model_upload::pageLink(address)));
                return true;
            }
        }
        const QString detail =
            status_ == 401 ? tr("Invalid API key.") : tr("Unknown error (%1).").arg(status_);
        ui.showWarningDetails(tr("Can't upload model") + ": " + detail, QString::fromUtf8(replyBody_));
        return false;
    }
    ui.showWarning(tr("Can't upload model. Please check your internet connection."));
    return false;
}

bool NetworkUploader::package(ProgressCallback* progress) {
    // Packaging fills the first 10 percent of the bar; transfer() takes 10 to 100.
    ProgressCallbackAdaptor packaging(progress, 0, 10, true);
    packaging.status("Packaging model...");
    archive_ = model_upload::packageModel(chunk_, 1, progress ? &packaging : nullptr);
    return !archive_.empty();
}

void NetworkUploader::transfer(ProgressCallback* progress) {
    // The request runs on the progress worker, so that the progress dialog's cancel reaches it.
    // The loop comes first: it gives a thread not started by Qt its event dispatcher.
    QEventLoop loop;
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    QNetworkAccessManager manager;
    // Points to a local object, so it is cleared before this function returns.
    manager_ = &manager;
    done_ = false;
    reply_ = nullptr;
    // Everything here runs on this thread: direct connections, whatever thread owns this object.
    double sent = 0;
    std::exception_ptr stop;
    // After the first exception further reports are ignored, so stop keeps the original one.
    const auto report = [&](auto call) {
        if (stop || !progress)
            return;
        try {
            call();
        } catch (...) {
            // Not through the event loop: kept, the request aborted, raised again below.
            stop = std::current_exception();
            if (reply_)
                reply_->abort();
            loop.quit();
        }
    };
    const std::vector<QMetaObject::Connection> connections = {
        connect(this, &NetworkUploader::finished, &loop, &QEventLoop::quit, Qt::DirectConnection),
        connect(
            this, &NetworkUploader::statusChanged, &loop,
            [&](const char* text) {
                report([&] {
                    progress->subrange(10, 100);
                    progress->status(text);
                });
            },
            Qt::DirectConnection),
        connect(
            this, &NetworkUploader::progressChanged, &loop,
            [&](double percent) {
                // Remembered for the timer, which repeats the last percentage. That leaves the bar
                // where it is but gives the callback a chance to throw on a cancel.
                sent = percent;
                report([&] { progress->progress(percent); });
            },
            Qt::DirectConnection),
    };
    QTimer poll;
    poll.setInterval(network_upload::kCancelPollMs);
    connect(&poll, &QTimer::timeout, &loop, [&] { report([&] { progress->progress(sent); }); });
    poll.start();
    upload();
    // A stop raised by the status text in upload() came before reply_ was set, so the abort is
    // made up for here.
    if (stop && reply_)
        reply_->abort();
    // finished() may already have been emitted inside upload(). A quit() before exec() has no
    // effect, so without this check the loop would wait for a signal that is already past.
    if (!done_ && !stop)
        loop.exec();
    poll.stop();
    // The lambdas refer to locals of this function, while this object lives on and may emit again.
    for (const QMetaObject::Connection& connection : connections)
        disconnect(connection);
    // The manager destroys its replies when it goes; a reply still running must not call back into
    // this object then.
    if (reply_)
        disconnect(reply_, nullptr, this, nullptr);
    reply_ = nullptr;
    manager_ = nullptr;
    if (stop)
        std::rethrow_exception(stop);
}

void NetworkUploader::upload() {
    Q_EMIT statusChanged("Uploading data...");
    reply_ = sendRequest();
    if (!reply_) {
        // Set before the signal, because transfer() has not entered its loop yet and relies on the
        // flag.
        done_ = true;
        Q_EMIT finished();
    }
}

QNetworkReply* NetworkUploader::sendRequest() {
    const model_upload::Service* info = model_upload::service(service_);
    if (!info || archive_.empty() || address_.isEmpty() || !manager_)
        return nullptr;
    auto* body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto& [name, value] : model_upload::formFields(service_, token_, title_, description_)) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition",
                          "form-data; name=\"" + QByteArray::fromStdString(name) + "\"");
        part.setBody(QByteArray::fromStdString(value));
        body->append(part);
    }
    QHttpPart model;
    model.setRawHeader("Content-Type", "application/zip");
    model.setRawHeader("Content-Disposition",
                       "form-data; name=\"" + QByteArray(info->modelPart) + "\"; filename=\"model.zip\"");
    model.setBody(QByteArray::fromStdString(archive_));
    body->append(model);

    QNetworkReply* reply = manager_->post(QNetworkRequest(QUrl(address_)), body);
    // The multipart body must exist as long as the request is being sent; as a child of the reply
    // it is destroyed with it.
    body->setParent(reply);
    connect(reply, &QNetworkReply::finished, this, &NetworkUploader::replyFinished, Qt::DirectConnection);
    connect(reply, &QNetworkReply::errorOccurred, this, &NetworkUploader::replyError, Qt::DirectConnection);
    connect(reply, &QNetworkReply::uploadProgress, this, &NetworkUploader::replyUploadProgress,
            Qt::DirectConnection);
    return reply;
}

// Left empty because Qt emits finished() after an error too, and replyFinished() records the
// result there.
void NetworkUploader::replyError(QNetworkReply::NetworkError) {}

void NetworkUploader::replyFinished() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    // sender() is not valid when a direct connection runs on a thread other than this object's, so
    // the stored reply stands in.
    if (!reply)
        reply = reply_;
    if (reply) {
        // An aborted reply is already closed and cannot be read.
        replyBody_ = reply->isOpen() ? model_upload::replyBody(reply->readAll()) : std::string();
        // Without an HTTP response the attribute is missing and the status becomes 0.
        status_ = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The reply is still emitting its signal here, so it must not be deleted directly.
        reply->deleteLater();
    }
    done_ = true;
    Q_EMIT finished();
}

void NetworkUploader::replyUploadProgress(qint64 bytesSent, qint64 bytesTotal) {
    // Qt passes -1 for an unknown total, and a total of 0 would divide by zero. Otherwise 512 of
    // 2048 bytes give 25.
    if (bytesTotal <= 0)
        return;
    Q_EMIT progressChanged(double(bytesSent) * 100.0 / double(bytesTotal));
}
