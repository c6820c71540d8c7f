/*
 * Fetches a short version text and turns it into the two lines of the dialog. checkUpdates() sends
 * the request, and its finished handler passes the body to takeAnswer(), which parses it and shows
 * the dialog if the version is newer. A refused address and a network error both arrive there as
 * an empty body, which parses to four zeros, the mark of a failed check.
 */
#include "gui/window/check_updates_dialog.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSettings>
#include <QSslConfiguration>
#include <QUrl>
#include <QVBoxLayout>

CheckUpdatesDialog::CheckUpdatesDialog(std::function<QNetworkAccessManager*()> network, QSettings& settings)
    : QDialog(nullptr), network_(std::move(network)), settings_(settings) {
    setWindowTitle(tr("Check for Updates"));
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setOpenExternalLinks(true);
    version_ = new QLabel(this);
    auto* close = new QPushButton(tr("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addWidget(version_);
    layout->addWidget(close, 0, Qt::AlignRight);
}

CheckUpdatesDialog::Version CheckUpdatesDialog::parseVersion(const QByteArray& text) {
    const QList<QByteArray> fields = text.trimmed().split('.');
    Version version = {0, 0, 0, 0};
    if (fields.size() != 4)
        return version;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int value = fields[i].toInt(&ok);
        // One bad field voids the whole version. A number too large for an int also clears ok.
        if (!ok || value < 0)
            return {0, 0, 0, 0};
        version[static_cast<std::size_t>(i)] = value;
    }
    return version;
}

bool CheckUpdatesDialog::isNewer(const Version& latest, const Version& installed) {
    // Arrays compare field by field from the left: {1, 2, 0, 0} is newer than {1, 1, 6, 2038}, and
    // equal versions are not newer.
    return latest > installed;
}

QString CheckUpdatesDialog::statusText() const {
    return status_->text();
}

QString CheckUpdatesDialog::versionText() const {
    return version_->text();
}

void CheckUpdatesDialog::checkUpdates() {
    const QUrl server(settings_.value("main/update_server", QString::fromLatin1(kDefaultServer)).toString());
    if (server.scheme() != QLatin1String("https") || server.host().isEmpty()) {
        takeAnswer(QByteArray());
        return;
    }
    // The server's path needs its closing slash: "/a/" leads to "/a/current/lumakorde.txt", but
    // "/a" to "/current/lumakorde.txt".
    QNetworkRequest request(server.resolved(QUrl(QStringLiteral("current/lumakorde.txt"))));
    // A redirect may not leave HTTPS; peers are verified (Qt's default, kept explicit here).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    QNetworkReply* reply = network_()->get(request);
    requestSent_ = true;
    // With the dialog as context, the handler is dropped if the dialog goes before the answer
    // comes.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        takeAnswer(reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray());
    });
}

void CheckUpdatesDialog::takeAnswer(const QByteArray& body) {
    const Version latest = parseVersion(body);
    if (latest == Version{0, 0, 0, 0}) {
        status_->setText(
            tr("An error occured while checking for updates. Please check your internet "
               "connection."));
        version_->setText(tr("Latest version:") + tr(" unknown"));
        return;
    }
    version_->setText(
        tr("Latest version:") +
        QStringLiteral(" %1.%2.%3.%4").arg(latest[0]).arg(latest[1]).arg(latest[2]).arg(latest[3]));
    // Returns without show(), so a check made in the background stays unseen when nothing is
    // newer.
    if (!isNewer(latest)) {
        status_->setText(tr("No update required."));
        return;
    }
    status_->setText(tr("A new version is available. Please use the following link for download:") +
                     QStringLiteral("<br><a href=\"%1\">%1</a>").arg(QString::fromLatin1(kDownloadLink)));
    show();
}
