// The update check: asks the maker's server over HTTPS (certificates checked) for the version text
// "current/lumakorde.txt" and compares it with the installed version. The download link is ours,
// never taken from the answer. A stand-in of the full dialog.
#pragma once

#include <array>
#include <functional>

#include <QByteArray>
#include <QDialog>
#include <QString>

class QLabel;
class QNetworkAccessManager;
class QSettings;

class CheckUpdatesDialog : public QDialog {
    Q_OBJECT
public:
    using Version = std::array<int, 4>;
    static constexpr Version kInstalled = {1, 1, 6, 2038};
    // The server's address when "main/update_server" is not set.
    static constexpr char kDefaultServer[] = "https://updates.velmoro.com/";
    static constexpr char kDownloadLink[] = "https://www.velmoro.com/lumakorde/download/";

    // network gives the window's access manager on first use.
    CheckUpdatesDialog(std::function<QNetworkAccessManager*()> network, QSettings& settings);

    // Four numbers separated by points; zeros when the text is anything else.
    static Version parseVersion(const QByteArray& text);
    static bool isNewer(const Version& latest, const Version& installed = kInstalled);

    QString statusText() const;
    QString versionText() const;
    // Whether a request went out since construction.
    bool requestSent() const { return requestSent_; }

public Q_SLOTS:
    // Sends the request; the answer fills the texts and shows the dialog when a newer version
    // exists. A server address that is not HTTPS is refused as a failed check.
    void checkUpdates();
    // Fills the texts from an answer's body (empty: the check failed).
    void takeAnswer(const QByteArray& body);

private:
    std::function<QNetworkAccessManager*()> network_;
    QSettings& settings_;
    QLabel* status_;
    QLabel* version_;
    bool requestSent_ = false;
};
