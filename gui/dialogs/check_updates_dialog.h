// The update check: asks the maker's server over HTTPS (certificates checked) for the version text
// "current/lumakorde.txt" and compares it with the installed version. Only an answer with status
// 200 whose body is a version counts; anything else, or no answer within the time-out, is a failed
// check. The download link is ours, never taken from the answer.
#pragma once

#include <array>
#include <functional>

#include <QByteArray>
#include <QDialog>
#include <QString>

class QLabel;
class QNetworkAccessManager;
class QPushButton;
class QSettings;

class CheckUpdatesDialog : public QDialog {
    Q_OBJECT
public:
    using Version = std::array<int, 4>;
    static constexpr Version kInstalled = {1, 1, 6, 2038};
    static constexpr int kWidth = 340;
    static constexpr int kHeight = 162;
    // The server's address when "main/update_server" is not set.
    static constexpr char kDefaultServer[] = "https://updates.velmoro.com/";
    static constexpr char kDownloadLink[] = "https://www.velmoro.com/lumakorde/download/";

    // The result of a check.
    enum State { Checking = 0, NewerAvailable = 1, UpToDate = 2, Failed = 3 };

    // network gives the window's access manager on first use.
    CheckUpdatesDialog(std::function<QNetworkAccessManager*()> network, QSettings& settings);

    // How long an answer may take, in milliseconds.
    int timeoutMs = 10000;

    // One to four numbers separated by points, nothing else but surrounding white space; a missing
    // number repeats the one before it ("1.2" reads 1.2.2.2). Zeros when the text is anything else.
    static Version parseVersion(const QByteArray& text);
    static bool isNewer(const Version& latest, const Version& installed = kInstalled);
    // The state a version read from an answer gives.
    static State stateOf(const Version& latest);

    State state() const { return state_; }
    QString installedText() const;
    QString versionText() const;
    QString statusText() const;
    QString linkText() const;
    QPushButton* okButton() const { return ok_; }
    // Whether a request went out since construction.
    bool requestSent() const { return requestSent_; }

    void setState(State state, const Version& latest);

public Q_SLOTS:
    // Sends the request; the labels keep the previous result until the answer comes. A server
    // address that is not HTTPS is refused as a failed check.
    void checkUpdates();
    // Fills the texts from an answer's body (empty: the check failed) and shows the dialog when a
    // newer version exists.
    void takeAnswer(const QByteArray& body);

protected Q_SLOTS:
    void replyFinished();

private:
    std::function<QNetworkAccessManager*()> network_;
    QSettings& settings_;
    QLabel* installed_;
    QLabel* version_;
    QLabel* status_;
    QLabel* link_;
    QPushButton* ok_;
    State state_ = Checking;
    bool requestSent_ = false;
};
