/*
 * Runs the upload command against a local stub server and headless services, then checks the
 * request sent, the message shown and what was stored. The fixture owns the settings, the services
 * and a chunk with a model; a test usually starts a StubServer, points the settings at it, scripts
 * the dialog through answer and calls upload. Tests about the dialog alone call configureChunk and
 * need no server. One last test drives NetworkUploader directly, without the fixture.
 */
#include "commands/command_upload_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <QSettings>

#include "commands/headless_ui_services.h"
#include "commands/network_uploader.h"
#include "commands/upload_stub_server_test_util.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/temp_folder_test_util.h"
#include "formats/mesh/scene_mesh_test_models.h"
#include "foundation/progress.h"
#include "project/zip_reader.h"

namespace {

using upload_stub::StubServer;

// Headless services whose progress runner cancels once the stub holds a whole request, as the
// progress dialog's cancel does at the worker's next progress report.
class CancellingUiServices : public HeadlessUiServices {
public:
    using HeadlessUiServices::HeadlessUiServices;

    // Runs the work on a second thread and waits for it. An exception that left a std::thread's
    // function would end the program, so it is caught there, carried over in an exception_ptr and
    // rethrown on the caller's thread, where the cancel can be handled.
    bool runWithProgress(const std::function<bool(ProgressCallback*)>& work) override {
        struct Cancelling : ProgressCallback {
            const StubServer* stub = nullptr;
            // True only while the latest status is the upload's, so reports from earlier stages
            // never cancel.
            bool uploading = false;
            // Throws from inside the report, which unwinds the work at that point; it waits for a
            // request to be counted, so the cancel comes after the server has the request.
            void progress(double) override {
                if (uploading && stub && stub->requestCount() > 0)
                    throw aborted();
            }
            void subrange(double, double) override {}
            void status(const char* text) override { uploading = std::string(text) == "Uploading data..."; }
        } progress;
        progress.stub = stub;
        bool result = false;
        std::exception_ptr error;
        std::thread worker([&] {
            try {
                result = work(&progress);
            } catch (...) {
                error = std::current_exception();
            }
        });
        worker.join();
        if (error)
            std::rethrow_exception(error);
        return result;
    }

    // Null means never cancel; a test that sets it must keep the server alive for the whole
    // upload.
    const StubServer* stub = nullptr;
};

class UploadModelCommandTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        upload_stub::application();
        upload_stub::trustTestCa(true);
        settings = std::make_unique<QSettings>(path("settings.ini").c_str(), QSettings::IniFormat);
        // The services work on this same QSettings object, so the settings must be created first
        // and, in TearDown, destroyed after them.
        ui = std::make_unique<CancellingUiServices>(*settings);
        chunk = Chunk::create();
        chunk->addFrame()->setModel(scene_mesh_test::twoPages());
    }
    void TearDown() override {
        ui.reset();
        // QSettings writes pending changes to its file when destroyed, so it goes before the base
        // class finishes with the folder.
        settings.reset();
        upload_stub::trustTestCa(false);
        TempFolderTest::TearDown();
    }

    // For each service one address is given a closing slash here and the other is not, while the
    // expected paths and links have a single slash, so joining must cope with both.
    void pointAt(const StubServer& stub) {
        settings->setValue("upload/sketchfab_api_address", stub.address());
        settings->setValue("upload/verold_api_address", stub.address() + "/");
        settings->setValue("upload/sketchfab_web_address", "https://web.test/");
        settings->setValue("upload/verold_studio_address", "https://studio.test");
    }
    // The user picks the service and types the rest into the dialog.
    void answer(int service, const QString& token, const QString& description = "Oak",
                bool remember = false) {
        // Captures by value, because the function runs later, when the command opens the dialog;
        // it stays installed until replaced, so a reopened dialog gets the same answers.
        ui->dialogEdit = [=](const QString&, QVariantMap& values) {
            values["service"] = service;
            values["token"] = token;
            values["title"] = "Tree";
            values["description"] = description;
            values["remember"] = remember;
        };
    }
    bool upload() {
        CommandUploadModel command;
        command.setServices(*ui);
        return command.execChunk(chunk);
    }
    // Reads the raw file after sync has flushed it, so a token is found whichever key it was
    // written under.
    std::string settingsText() {
        settings->sync();
        std::ifstream in(path("settings.ini"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<QSettings> settings;
    std::unique_ptr<CancellingUiServices> ui;
    std::shared_ptr<Chunk> chunk;
};

// Both services get the same fields except for the name of the key and of the file part; the
// fields come in name order and the file follows them, so "model" stands after "title".
TEST_F(UploadModelCommandTest, SendsEachServiceItsFormPartsInNameOrderAndTheModelAsAZip) {
    struct Case {
        int service;
        const char* path;
        std::vector<QByteArray> names;
        const char* tokenField;
    };
    const Case cases[] = {
        {0, "/projects.json", {"api_key", "description", "tags", "title", "model"}, "api_key"},
        {1, "/v1/models", {"description", "tags", "title", "token", "fileModel"}, "token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        // One body answers both services: service 0 finds its identifier at the top level, service
        // 1 inside "result".
        StubServer stub({200, R"({"id":"m1","result":{"id":"m1"}})"});
        pointAt(stub);
        answer(c.service, "secret-token");
        ASSERT_TRUE(upload());
        const std::vector<upload_stub::Request> requests = stub.requests();
        ASSERT_EQ(requests.size(), 1u);
        const upload_stub::Request& request = requests[0];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, c.path);
        EXPECT_TRUE(request.headers.value("content-type").startsWith("multipart/form-data"));
        std::vector<QByteArray> names;
        for (const upload_stub::Part& part : request.parts)
            names.push_back(part.name);
        ASSERT_EQ(names, c.names);
        // Stops before the last part, the file; i + 1 is compared because size() - 1 would wrap
        // around on an empty list.
        for (std::size_t i = 0; i + 1 < request.parts.size(); ++i) {
            // Plain fields: one header, no type.
            EXPECT_EQ(request.parts[i].headerNames, QList<QByteArray>{"content-disposition"})
                << names[i].constData();
            EXPECT_TRUE(request.parts[i].filename.isEmpty());
        }
        const auto field = [&](const QByteArray& name) {
            for (const upload_stub::Part& part : request.parts)
                if (part.name == name)
                    return part.body;
            return QByteArray();
        };
        EXPECT_EQ(field(c.tokenField), "secret-token");
        EXPECT_EQ(field("tags"), "Velmoro Lumakorde");
        EXPECT_EQ(field("title"), "Tree");
        EXPECT_EQ(field("description"), "Oak");
        const upload_stub::Part& model = request.parts.back();
        EXPECT_EQ(model.contentType, "application/zip");
        EXPECT_EQ(model.filename, "model.zip");
        // The body is opened as a real archive, so a cut or wrongly framed file part fails here
        // even if its headers are right.
        std::istringstream archive(model.body.toStdString());
        ZipReader zip;
        ASSERT_TRUE(zip.openArchive(archive)) << zip.error();
        EXPECT_TRUE(zip.contains("model.obj"));
        EXPECT_TRUE(zip.contains("model.mtl"));
    }
}

// Success needs three things: a success status such as 200 or 201, an identifier in the member
// that belongs to the service, and characters that are fit for a link. The failing rows break one
// of these or refuse the key. The two 401 rows differ only in the body: text makes it an invalid
// key with details, while an empty body reads as a connection failure.
TEST_F(UploadModelCommandTest, JudgesTheReplyByItsStatusAndBody) {
    struct Case {
        int service;
        int status;
        const char* body;
        bool uploaded;
        QString text;
        QString details;  // of a warning with details; empty: none
    };
    const QString connection = "Can't upload model. Please check your internet connection.";
    const Case cases[] = {
        {1, 200, R"({"result":{"id":"abc"}})", true,
         R"(The model is uploaded to <a href="https://web.test/show/abc">https://web.test/show/abc</a>.)",
         ""},
        {0, 201, R"({"id":"x-1_Z"})", true,
         R"(The model is uploaded to <a href="https://studio.test/projects/x-1_Z">https://studio.test/projects/x-1_Z</a>.)",
         ""},
        // The identifier in the other service's member is not this service's.
        {1, 200, R"({"id":"abc"})", false, "Can't upload model: Unknown error (200).", R"({"id":"abc"})"},
        {0, 401, "bad key", false, "Can't upload model: Invalid API key.", "bad key"},
        {0, 401, "", false, connection, ""},
        {1, 200, "<html>busy</html>", false, "Can't upload model: Unknown error (200).", "<html>busy</html>"},
        {1, 500, R"({"result":{"id":"abc"}})", false, "Can't upload model: Unknown error (500).",
         R"({"result":{"id":"abc"}})"},
        // An identifier that would leave the link's attribute is refused.
        {1, 200, R"({"result":{"id":"a\"><script>"}})", false, "Can't upload model: Unknown error (200).",
         R"({"result":{"id":"a\"><script>"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ui->messages.clear();
        ui->warningDetails.clear();
        StubServer stub({c.status, c.body});
        pointAt(stub);
        answer(c.service, "t");
        EXPECT_EQ(upload(), c.uploaded);
        ASSERT_EQ(ui->messages.size(), 1u);
        EXPECT_EQ(ui->messages[0].kind, c.uploaded ? HeadlessUiServices::MessageKind::Information
                                                   : HeadlessUiServices::MessageKind::Warning);
        EXPECT_EQ(ui->messages[0].text, c.text);
        EXPECT_EQ(ui->warningDetails,
                  c.details.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.details});
    }
}

TEST_F(UploadModelCommandTest, EscapesTheServiceAddressInTheLink) {
    StubServer stub({200, R"({"result":{"id":"abc"}})"});
    pointAt(stub);
    settings->setValue("upload/sketchfab_web_address", "https://web.test/a&b\"c");
    answer(1, "t");
    ASSERT_TRUE(upload());
    ASSERT_EQ(ui->messages.size(), 1u);
    // An unescaped quote would end the href attribute early; the same escaped text serves as the
    // address and as the visible label.
    const QString escaped = "https://web.test/a&amp;b&quot;c/show/abc";
    EXPECT_EQ(ui->messages[0].text,
              "The model is uploaded to <a href=\"" + escaped + "\">" + escaped + "</a>.");
}

TEST_F(UploadModelCommandTest, SendsTheTokenOnlyOverVerifiedHttps) {
    {
        StubServer stub({200, R"({"result":{"id":"abc"}})"});
        settings->setValue("upload/sketchfab_api_address", "http://127.0.0.1:1");
        answer(1, "t");
        EXPECT_FALSE(upload());
        ASSERT_EQ(ui->messages.size(), 1u);
        // The message about the address, not the one about the connection, shows that the scheme
        // itself is judged.
        EXPECT_EQ(ui->messages[0].text, "Can't upload model: The service address must be an https address.");
    }
    // A server whose certificate is not trusted gets no request.
    ui->messages.clear();
    // From here the TLS handshake has to fail before any request is sent, which the count of 0
    // confirms; the next SetUp turns the trust on again.
    upload_stub::trustTestCa(false);
    StubServer stub({200, R"({"result":{"id":"abc"}})"});
    pointAt(stub);
    answer(1, "t");
    EXPECT_FALSE(upload());
    EXPECT_EQ(stub.requestCount(), 0u);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "Can't upload model. Please check your internet connection.");
}

TEST_F(UploadModelCommandTest, CancelDuringTheUploadAbortsTheRequestBeforeItsReply) {
    StubServer stub({200, R"({"result":{"id":"abc"}})", 3000});
    ui->stub = &stub;
    pointAt(stub);
    answer(1, "t");
    EXPECT_FALSE(upload());
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "Aborted by user");
    // The server notices the closed connection in its own time, so this polls for up to 200 times
    // 10 ms, or 2 seconds, and stops early once it has.
    for (int i = 0; i < 200 && stub.closedBeforeReply() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(stub.closedBeforeReply(), 1);
    EXPECT_EQ(stub.repliesSent(), 0);
}

// Only service 1 has the limit, so 1025 characters go whole to service 0. For service 1, 1024 pass
// silently, and 1025 are cut to 1024 after a Yes. With the answers No, Yes the dialog is shown
// twice, since the scripted edit types the same long text again.
TEST_F(UploadModelCommandTest, AsksToCutADescriptionPastTheLimitAndKeepsTheStoredOneWhole) {
    struct Case {
        int service;
        int length;
        std::deque<bool> answers;
        std::size_t dialogs;
        int sent;
    };
    const Case cases[] = {
        {1, 1024, {}, 1, 1024},
        {1, 1025, {true}, 1, 1024},
        // No keeps the dialog open; the next OK asks again.
        {1, 1025, {false, true}, 2, 1024},
        {0, 1025, {}, 1, 1025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.service << " " << c.length << " " << c.answers.size());
        ui->messages.clear();
        ui->dialogsShown.clear();
        ui->questionAnswers = c.answers;
        answer(c.service, "t", QString(c.length, 'd'));
        CommandUploadModel command;
        command.setServices(*ui);
        ASSERT_TRUE(command.configureChunk(chunk));
        EXPECT_EQ(ui->dialogsShown.size(), c.dialogs);
        // Questions land among the messages, so one message per scripted answer means that each
        // was used and nothing else was shown.
        EXPECT_EQ(ui->messages.size(), c.answers.size());
        for (const HeadlessUiServices::Message& message : ui->messages)
            EXPECT_EQ(message.text, "Description exceeds Sketchfab limit of 1024 characters. Truncate?");
        EXPECT_EQ(int(command.description.size()), c.sent);
        EXPECT_EQ(settings->value("upload/description").toString().size(), c.length);
        EXPECT_EQ(command.service, c.service);
        EXPECT_EQ(command.title, "Tree");
    }
}

TEST_F(UploadModelCommandTest, OpensTheDialogOnlyForAModelAndWithTheStoredChoices) {
    const std::shared_ptr<Chunk> empty = Chunk::create();
    empty->addFrame();
    CommandUploadModel command;
    command.setServices(*ui);
    EXPECT_FALSE(command.configureChunk(empty));
    EXPECT_FALSE(command.configureChunk(nullptr));
    EXPECT_TRUE(ui->dialogsShown.empty());

    settings->setValue("upload/service", 0);
    settings->setValue("upload/title", "Old title");
    // Written straight into the fake store, as if an earlier run had remembered it; only service 0
    // has a key, and because it is the one selected, "remember" opens checked.
    ui->secrets.secrets["upload/token_verold"] = "kept";
    ui->dialogAnswers = {false};
    EXPECT_FALSE(command.configureChunk(chunk));
    ASSERT_EQ(ui->dialogValues.size(), 1u);
    const QVariantMap& values = ui->dialogValues[0];
    EXPECT_EQ(values.value("service").toInt(), 0);
    EXPECT_EQ(values.value("title").toString(), "Old title");
    EXPECT_EQ(values.value("token_verold").toString(), "kept");
    EXPECT_EQ(values.value("token_sketchfab").toString(), "");
    EXPECT_TRUE(values.value("remember").toBool());
    // Cancelled: nothing stored.
    EXPECT_EQ(settings->value("upload/title").toString(), "Old title");
}

// Checks both places: the store must have the key and the settings file must not contain its text.
// The second round reuses the command, so its new token also shows that members are overwritten.
TEST_F(UploadModelCommandTest, RemembersTokensInTheSecretStoreOnly) {
    answer(1, "typed-secret", "Oak", true);
    CommandUploadModel command;
    command.setServices(*ui);
    ASSERT_TRUE(command.configureChunk(chunk));
    EXPECT_EQ(ui->secrets.secrets["upload/token_sketchfab"], "typed-secret");
    EXPECT_EQ(settingsText().find("typed-secret"), std::string::npos);

    answer(0, "not-kept", "Oak", false);
    ASSERT_TRUE(command.configureChunk(chunk));
    EXPECT_EQ(command.token, "not-kept");
    // count() is used because operator[] would insert the missing key and hide the difference.
    EXPECT_EQ(ui->secrets.secrets.count("upload/token_verold"), 0u);
    EXPECT_EQ(settingsText().find("not-kept"), std::string::npos);
}

// Both keys are present at the start, so removing the wrong one, or both, is caught for either
// service.
TEST_F(UploadModelCommandTest, UncheckingRememberForgetsOnlyThatServicesKey) {
    for (const int service : {1, 0}) {
        SCOPED_TRACE(service);
        const QString key = service == 1 ? "upload/token_sketchfab" : "upload/token_verold";
        const QString other = service == 1 ? "upload/token_verold" : "upload/token_sketchfab";
        ui->secrets.secrets = {{"upload/token_sketchfab", "kept-s"}, {"upload/token_verold", "kept-v"}};
        answer(service, "typed-once", "Oak", false);
        CommandUploadModel command;
        command.setServices(*ui);
        ASSERT_TRUE(command.configureChunk(chunk));
        EXPECT_EQ(command.token, "typed-once");
        EXPECT_EQ(ui->secrets.secrets.count(key), 0u);
        EXPECT_EQ(ui->secrets.secrets.count(other), 1u);

        // The next dialog opens with an empty key and the box unchecked.
        ui->dialogValues.clear();
        ui->dialogEdit = nullptr;
        settings->setValue("upload/service", service);
        ui->dialogAnswers = {false};
        CommandUploadModel again;
        again.setServices(*ui);
        EXPECT_FALSE(again.configureChunk(chunk));
        ASSERT_EQ(ui->dialogValues.size(), 1u);
        EXPECT_TRUE(ui->dialogValues[0].value("token").toString().isEmpty());
        EXPECT_FALSE(ui->dialogValues[0].value("remember").toBool());
        // A Cancel left in the queue would turn away the first dialog of the next pass.
        ui->dialogAnswers.clear();
    }
}

// An untouched dialog returns the remembered key under "token", so it is sent; an emptied one
// sends an empty field for this upload, yet the stored key stays, because only unchecking the box
// removes it.
TEST_F(UploadModelCommandTest, ARememberedKeyIsKeptAndSentWhenTheDialogLeavesItOrEmptiesIt) {
    struct Case {
        int service;
        const char* key;
        const char* field;
        bool emptied;  // the dialog hands back an empty key with "remember" on
    };
    const Case cases[] = {{1, "upload/token_sketchfab", "token", false},
                          {0, "upload/token_verold", "api_key", false},
                          {1, "upload/token_sketchfab", "token", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        StubServer stub({200, R"({"id":"m1","result":{"id":"m1"}})"});
        pointAt(stub);
        settings->setValue("upload/service", c.service);
        ui->secrets.secrets = {{c.key, "remembered-key"}};
        ui->dialogEdit = nullptr;
        if (c.emptied)
            ui->dialogEdit = [](const QString&, QVariantMap& values) { values["token"] = QString(); };
        ASSERT_TRUE(upload());
        EXPECT_EQ(ui->secrets.secrets[c.key], "remembered-key");
        EXPECT_EQ(settingsText().find("remembered-key"), std::string::npos);
        const std::vector<upload_stub::Request> requests = stub.requests();
        ASSERT_EQ(requests.size(), 1u);
        QByteArray sent;
        for (const upload_stub::Part& part : requests[0].parts)
            if (part.name == c.field)
                sent = part.body;
        EXPECT_EQ(sent, c.emptied ? QByteArray() : QByteArray("remembered-key"));
    }
}

// Opening the dialog is enough to move a token that the settings still hold; the Cancel does not
// undo it. On the second pass the store refuses the write, and the token is shown all the same.
TEST_F(UploadModelCommandTest, MovesAPlainTokenFromTheSettingsIntoTheSecretStore) {
    for (const bool storeRefuses : {false, true}) {
        SCOPED_TRACE(storeRefuses);
        // The first pass leaves the token in the store, so it is cleared for the second to need
        // the move again.
        ui->secrets.secrets.clear();
        ui->secrets.refuseWrites = storeRefuses;
        ui->dialogValues.clear();
        settings->setValue("upload/token_verold", "plain-old");
        ui->dialogAnswers = {false};
        CommandUploadModel command;
        command.setServices(*ui);
        EXPECT_FALSE(command.configureChunk(chunk));
        ASSERT_EQ(ui->dialogValues.size(), 1u);
        EXPECT_EQ(ui->dialogValues[0].value("token_verold").toString(), "plain-old");
        // A store that refuses it leaves the token where it was rather than lose it.
        EXPECT_EQ(settings->contains("upload/token_verold"), storeRefuses);
        EXPECT_EQ(ui->secrets.secrets.count("upload/token_verold"), storeRefuses ? 0u : 1u);
        EXPECT_EQ(settingsText().find("plain-old") == std::string::npos, !storeRefuses);
    }
}

// A percentage exists only for a positive total: 50 of 200 gives 25 and 200 of 200 gives 100,
// while a total of 0 would divide by zero and Qt reports an unknown one as -1.
TEST(NetworkUploaderTest, ReportsThePercentageOfTheBodySentOnlyForAKnownTotal) {
    struct Case {
        qint64 sent;
        qint64 total;
        std::vector<double> reported;
    };
    const Case cases[] = {{50, 200, {25}}, {200, 200, {100}}, {0, 0, {}}, {10, 0, {}}, {10, -1, {}}};
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "lumak-test", "uploader-progress");
    HeadlessUiServices ui(settings);
    for (const Case& c : cases) {
        NetworkUploader uploader(ui, 1, "", "", "", nullptr);
        std::vector<double> reported;
        QObject::connect(&uploader, &NetworkUploader::progressChanged,
                         [&](double p) { reported.push_back(p); });
        // The connection to a lambda without a receiver object is direct, so the reports are in
        // the vector when this returns.
        uploader.replyUploadProgress(c.sent, c.total);
        EXPECT_EQ(reported, c.reported) << c.sent << "/" << c.total;
    }
}

}  // namespace
