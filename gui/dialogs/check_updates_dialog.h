// The update check of every program: asks the maker's server over HTTPS (certificates checked) for
// the program's version text and compares it with the installed version. Only an answer with
// status 200 whose body is a version counts; anything else, or no answer within the time-out, is
// a failed check. The download link is ours, never taken from the answer. The program's constants
// come from its ProgramInfo.
#pragma once

#include <functional>

#include <QByteArray>
#include <QDialog>
#include <QString>

#include "gui/dialogs/program_info.h"

class QLabel;
class QNetworkAccessManager;
class QPushButton;
class QSettings;

class CheckUpdatesDialog : public QDialog {
    Q_OBJECT
public:
    using Version = ProgramInfo::Version;
    static constexpr int kWidth = 340;
    static constexpr int kHeight = 162;
    // The server's address when "main/update_server" is not set.
    static constexpr char kDefaultServer[] = "https://updates.velmoro.com/";

    // The result of a check.
    enum State { Checking = 0, NewerAvailable = 1, UpToDate = 2, Failed = 3 };

    // network gives the window's access manager on first use; without one the dialog makes its
    // own. settings holds "main/update_server"; null reads the program's default store.
    CheckUpdatesDialog(const ProgramInfo& program, std::function<QNetworkAccessManager*()> network = {},
                       QSettings* settings = nullptr);

    // How long an answer may take, in milliseconds.
    int timeoutMs = 10000;

    // One to four numbers separated by points, each with an optional minus sign and read as strtol
    // reads it, nothing else but surrounding white space; a missing number repeats the one before
    // it ("1.2" reads 1.2.2.2). Zeros when the text is anything else.
    static Version parseVersion(const QByteArray& text);
    static bool isNewer(const Version& latest, const Version& installed);
    // The state a version read from an answer gives: all zeros failed, else newer or up to date.
    static State stateOf(const Version& latest, const Version& installed);

    const ProgramInfo& program() const { return program_; }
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
    // Takes the reply from the sender, released after reading.
    void replyFinished();

private:
    QNetworkAccessManager* network();

    const ProgramInfo& program_;
    std::function<QNetworkAccessManager*()> network_;
    QNetworkAccessManager* ownNetwork_ = nullptr;
    QSettings* settings_;
    QLabel* installed_;
    QLabel* version_;
    QLabel* status_;
    QLabel* link_;
    QPushButton* ok_;
    State state_ = Checking;
    bool requestSent_ = false;
};
