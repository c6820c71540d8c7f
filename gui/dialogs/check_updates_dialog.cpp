#include "gui/dialogs/check_updates_dialog.h"

#include <cstdlib>

#include <QDialogButtonBox>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSslConfiguration>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QString versionString(const CheckUpdatesDialog::Version& v) {
    return QStringLiteral(" %1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
}

}  // namespace

CheckUpdatesDialog::CheckUpdatesDialog(const ProgramInfo& program,
                                       std::function<QNetworkAccessManager*()> network, QSettings* settings)
    : QDialog(nullptr, Qt::WindowCloseButtonHint),
      program_(program),
      network_(std::move(network)),
      settings_(settings) {
    setObjectName(QStringLiteral("CheckUpdatesDialog"));
    setWindowTitle(tr("Check For Updates"));
    installed_ = new QLabel(tr("Installed version:") + versionString(program_.installed), this);
    installed_->setObjectName(QStringLiteral("labelCurrent"));
    version_ = new QLabel(this);
    version_->setObjectName(QStringLiteral("labelLast"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("labelStatus"));
    status_->setWordWrap(true);
    link_ = new QLabel(this);
    link_->setObjectName(QStringLiteral("labelLink"));
    link_->setAlignment(Qt::AlignCenter);
    link_->setTextFormat(Qt::RichText);
    link_->setOpenExternalLinks(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->addWidget(installed_, 1);
    layout->addWidget(version_, 1);
    layout->addWidget(status_, 2);
    layout->addWidget(link_, 1);
    layout->addWidget(buttons, 2);
    setState(Checking, {0, 0, 0, 0});
    resize(kWidth, kHeight);
}

CheckUpdatesDialog::Version CheckUpdatesDialog::parseVersion(const QByteArray& text) {
    // At most nine digits a number: strtol never leaves the int range.
    static const QRegularExpression shape(QStringLiteral("^-?[0-9]{1,9}(\\.-?[0-9]{1,9}){0,3}$"));
    const QByteArray trimmed = text.trimmed();
    if (!shape.match(QString::fromLatin1(trimmed)).hasMatch())
        return {0, 0, 0, 0};
    const QList<QByteArray> fields = trimmed.split('.');
    Version version = {0, 0, 0, 0};
    for (std::size_t i = 0; i < version.size(); ++i) {
        const QByteArray& field = fields[std::min<int>(static_cast<int>(i), fields.size() - 1)];
        version[i] = static_cast<int>(std::strtol(field.constData(), nullptr, 10));
    }
    return version;
}

bool CheckUpdatesDialog::isNewer(const Version& latest, const Version& installed) {
    return latest > installed;
}

CheckUpdatesDialog::State CheckUpdatesDialog::stateOf(const Version& latest, const Version& installed) {
    if (latest == Version{0, 0, 0, 0})
        return Failed;
    return isNewer(latest, installed) ? NewerAvailable : UpToDate;
}

QString CheckUpdatesDialog::installedText() const {
    return installed_->text();
}

QString CheckUpdatesDialog::versionText() const {
    return version_->text();
}

QString CheckUpdatesDialog::statusText() const {
    return status_->text();
}

QString CheckUpdatesDialog::linkText() const {
    return link_->text();
}

void CheckUpdatesDialog::setState(State state, const Version& latest) {
    state_ = state;
    QString version = tr("Latest version:");
    if (state != Checking)
        version += latest == Version{0, 0, 0, 0} ? tr(" unknown") : versionString(latest);
    version_->setText(version);
    switch (state) {
        case Checking:
            status_->setText(tr("Checking for %1 updates...").arg(QString::fromLatin1(program_.productWord)));
            break;
        case NewerAvailable:
            status_->setText(tr("A new version is available. Please use the following link for download:"));
            break;
        case UpToDate:
            status_->setText(tr("No update required."));
            break;
        case Failed:
            status_->setText(
                tr("An error occurred while checking for updates. Please check your internet connection."));
            break;
    }
    link_->setText(
        state == NewerAvailable
            ? QStringLiteral("<a href=\"%1\">%1</a>").arg(QString::fromLatin1(program_.downloadLink))
            : QString());
    ok_->setEnabled(state != Checking);
}

QNetworkAccessManager* CheckUpdatesDialog::network() {
    if (network_)
        return network_();
    if (!ownNetwork_)
        ownNetwork_ = new QNetworkAccessManager(this);
    return ownNetwork_;
}

void CheckUpdatesDialog::checkUpdates() {
    QSettings defaults;
    QSettings& settings = settings_ ? *settings_ : defaults;
    const QUrl server(settings.value("main/update_server", QString::fromLatin1(kDefaultServer)).toString());
    if (server.scheme() != QLatin1String("https") || server.host().isEmpty()) {
        takeAnswer(QByteArray());
        return;
    }
    QNetworkRequest request(server.resolved(QUrl(QString::fromLatin1(program_.versionFile))));
    // A redirect may not leave HTTPS; peers are verified (Qt's default, kept explicit here).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = network()->get(request);
    requestSent_ = true;
    connect(reply, &QNetworkReply::finished, this, &CheckUpdatesDialog::replyFinished);
}

void CheckUpdatesDialog::replyFinished() {
    QByteArray body;
    if (auto* reply = qobject_cast<QNetworkReply*>(sender())) {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status == 200)
            body = reply->readAll();
    }
    takeAnswer(body);
}

void CheckUpdatesDialog::takeAnswer(const QByteArray& body) {
    const Version latest = parseVersion(body);
    const State state = stateOf(latest, program_.installed);
    setState(state, latest);
    if (state == NewerAvailable)
        show();
}
