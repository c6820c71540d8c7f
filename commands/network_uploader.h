// One upload of a chunk's model to a model-hosting service: the model is packaged on the
// progress worker, then sent there as a multipart form while the progress dialog shows the bytes
// sent; a cancel aborts the request. The reply's status and body decide what the user is shown.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include <QNetworkReply>
#include <QObject>

class Chunk;
class ProgressCallback;
class UiServices;
class QNetworkAccessManager;

class NetworkUploader : public QObject {
    Q_OBJECT

public:
    // service 0 or 1 (see model_upload::service); the texts are UTF-8. The services run the
    // upload and tell its outcome.
    NetworkUploader(UiServices& ui, int service, std::string token, std::string title,
                    std::string description, std::shared_ptr<Chunk> chunk);
    ~NetworkUploader() override;

    // The whole upload under the progress runner, then the outcome shown: the page link (true),
    // or one warning (false). A cancel raises `aborted`; nothing is then published, since the
    // request is aborted before its reply.
    bool run();

    // Progress-worker step: the archive of the chunk's model; true when it is not empty.
    bool package(ProgressCallback* progress);

    const std::string& archive() const { return archive_; }
    const std::string& replyBody() const { return replyBody_; }
    int status() const { return status_; }

Q_SIGNALS:
    void finished();
    void statusChanged(const char* status);
    void progressChanged(double progress);

public Q_SLOTS:
    // Emits statusChanged("Uploading data..."), then sends the request; finished() at once when
    // nothing was sent.
    void upload();
    // Nothing: a failed request is judged by its status and body when it finishes.
    void replyError(QNetworkReply::NetworkError code);
    void replyFinished();
    // The percentage of the body sent; nothing while the total is not known (0 or less).
    void replyUploadProgress(qint64 bytesSent, qint64 bytesTotal);

private:
    // Sends the packaged archive through a network manager of this thread and waits here for the
    // reply, reporting the bytes sent to progress; a cancel of progress aborts the request and
    // raises `aborted`. Nothing is sent without an archive, an address or for an unknown service.
    void transfer(ProgressCallback* progress);
    QNetworkReply* sendRequest();

    UiServices& ui_;
    int service_;
    std::string token_;
    std::string title_;
    std::string description_;
    std::shared_ptr<Chunk> chunk_;
    std::string archive_;
    std::string replyBody_;
    int status_ = -1;
    QString address_;
    QNetworkAccessManager* manager_ = nullptr;
    QNetworkReply* reply_ = nullptr;
    bool done_ = false;
};
