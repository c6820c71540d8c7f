/*
 * Collects what an upload needs: the service, its API key, a title and a description. The caller's
 * map fills the widgets, the user edits them, and on OK a new map is read back from them. The two
 * services share one key field, so changing the list row stores the field's text for the service
 * left and loads that of the service chosen. List rows and service numbers run in opposite order,
 * and code that crosses between them has to convert.
 */
#include "gui/dialogs/upload_model_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace upload_model_dialog {

namespace {

// The class has no Q_OBJECT, so its inherited tr() would look texts up under QDialog; the context
// is therefore named here. It has to match the one in the QT_TRANSLATE_NOOP marks below, or the
// notes stay untranslated.
QString text(const char* source) {
    return QCoreApplication::translate("UploadModelDialog", source);
}

// Service numbers by list row: the first row is service 1.
constexpr int kRowService[] = {1, 0};

struct ServiceEntry {
    const char* name;
    const char* tokenKey;
    const char* note;     // with %1 for the link
    const char* address;  // the page that shows the user's key
    QColor colour;
};

// Entries stand in order of service number, not of list row. A number other than 0 gets the entry
// of service 1, so the index stays within the table. The returned reference stays valid because
// the table is static.
const ServiceEntry& entryOf(int service) {
    static const ServiceEntry entries[] = {
        {"Verold", "token_verold",
         QT_TRANSLATE_NOOP("UploadModelDialog", "Your personal Verold API key can be found at %1."),
         "https://studio.verold.com/settings", QColor(0xe0, 0x6c, 0x1f)},
        {"Sketchfab", "token_sketchfab",
         QT_TRANSLATE_NOOP("UploadModelDialog", "Your personal Sketchfab API token can be found at %1."),
         "https://sketchfab.com/settings/password", QColor(0x1c, 0xaa, 0xd9)},
    };
    return entries[service == 0 ? 0 : 1];
}

// The help text with its link, the address as the link's text.
QString noteOf(int service) {
    const ServiceEntry& entry = entryOf(service);
    const QString address = QString::fromLatin1(entry.address);
    // The inner arg fills both %1 marks, target and visible text, with the address; the outer one
    // then puts the finished link into the translated sentence.
    return text(entry.note).arg(QStringLiteral("<a href=\"%1\">%1</a>").arg(address));
}

// A round badge with the service's initial.
QIcon serviceIcon(const ServiceEntry& entry) {
    QPixmap pixmap(UploadModelDialog::kIconSize, UploadModelDialog::kIconSize);
    // A new pixmap has undefined content, so the corners outside the circle must be cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(entry.colour);
    painter.setPen(Qt::NoPen);
    // The one-pixel inset leaves a 30-pixel circle in the 32-pixel icon, with room for its
    // smoothed edge.
    painter.drawEllipse(pixmap.rect().adjusted(1, 1, -1, -1));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(UploadModelDialog::kIconSize / 2);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(QChar(entry.name[0])));
    return QIcon(pixmap);
}

}  // namespace

bool exec(QWidget* parent, QVariantMap& values) {
    UploadModelDialog dialog(parent);
    dialog.setValues(values);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The map is replaced, not merged: entries the dialog does not produce are gone after OK. On
    // cancel the caller's map stays as it was.
    values = dialog.values();
    return true;
}

}  // namespace upload_model_dialog

UploadModelDialog::UploadModelDialog(QWidget* parent)
    : QDialog(parent),
      services_(new QListWidget(this)),
      title_(new QLineEdit(this)),
      description_(new QPlainTextEdit(this)),
      count_(new QLabel(this)),
      token_(new QLineEdit(this)),
      note_(new QLabel(this)),
      remember_(new QCheckBox(upload_model_dialog::text("Remember API key"), this)) {
    using namespace upload_model_dialog;
    setWindowTitle(text("Upload Model"));
    services_->setIconSize(QSize(kIconSize, kIconSize));
    services_->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const int service : kRowService) {
        const ServiceEntry& entry = entryOf(service);
        // Handing the list to the item's constructor appends the item, so the loop order fixes the
        // rows that kRowService is indexed by.
        auto* item = new QListWidgetItem(serviceIcon(entry), entry.name, services_);
        item->setData(Qt::UserRole, service);
    }
    token_->setEchoMode(QLineEdit::Password);
    note_->setWordWrap(true);
    QFont small = note_->font();
    small.setItalic(true);
    note_->setFont(small);

    services_->setObjectName(QStringLiteral("listServices"));
    services_->setStyleSheet(QStringLiteral("QListWidget::item { padding: 7px }"));
    title_->setObjectName(QStringLiteral("editTitle"));
    description_->setObjectName(QStringLiteral("editDescription"));
    count_->setObjectName(QStringLiteral("labelCharacters"));
    token_->setObjectName(QStringLiteral("editToken"));
    note_->setObjectName(QStringLiteral("labelToken"));
    note_->setOpenExternalLinks(true);
    note_->setTextFormat(Qt::RichText);
    remember_->setObjectName(QStringLiteral("checkSaveToken"));
    count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(text("API key:"), this), 0, 0);
    grid->addWidget(token_, 0, 1);
    grid->addWidget(remember_, 1, 1);
    grid->addWidget(note_, 2, 1);
    grid->addItem(new QSpacerItem(20, 20), 3, 1);
    grid->addWidget(new QLabel(text("Title:"), this), 4, 0);
    grid->addWidget(title_, 4, 1);
    grid->addWidget(new QLabel(text("Description:"), this), 5, 0, Qt::AlignTop);
    // The description spans rows 5 and 6, which puts the character count beside its lower part,
    // under the label.
    grid->addWidget(description_, 5, 1, 2, 1);
    grid->addWidget(count_, 6, 0);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(services_, &QListWidget::currentRowChanged, this, [this](int row) { showService(row); });
    connect(description_, &QPlainTextEdit::textChanged, this,
            [this] { count_->setText(text("Characters: %1").arg(description_->toPlainText().size())); });

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(services_, 1);
    row->addLayout(grid, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    resize(477, 355);
    // textChanged has not fired yet, so the count for the empty description is written here.
    count_->setText(text("Characters: %1").arg(0));
}

void UploadModelDialog::setValues(const QVariantMap& values) {
    // Both copies start equal. tokens_ takes up typed text on a switch, while remembered_ keeps
    // what the caller handed in, so a key typed in this session does not count as remembered.
    tokens_[0] = remembered_[0] = values.value("token_verold").toString();
    tokens_[1] = remembered_[1] = values.value("token_sketchfab").toString();
    title_->setText(values.value("title").toString());
    description_->setPlainText(values.value("description").toString());
    remember_->setChecked(values.value("remember").toBool());
    // With no row marked as shown, showService does not save the key field's old text over the
    // tokens just loaded.
    shownRow_ = -1;
    const int service = values.value("service", 1).toInt();
    services_->setCurrentRow(service == 0 ? 1 : 0);
    // setCurrentRow signals only a change of row. When the row was already current, this call
    // loads the new token; when the signal has done so, showService sees the same row and returns.
    showService(services_->currentRow());
}

QVariantMap UploadModelDialog::values() const {
    QVariantMap values;
    const int service = selectedService();
    values["service"] = service;
    values["title"] = title_->text();
    values["description"] = description_->toPlainText();
    values["token"] = token_->text();
    values["remember"] = remember_->isChecked();
    // The selected service's latest text is still in the field, since tokens_ receives it only on
    // a switch; the other service's comes from tokens_.
    values["token_verold"] = service == 0 ? token_->text() : tokens_[0];
    values["token_sketchfab"] = service == 1 ? token_->text() : tokens_[1];
    return values;
}

int UploadModelDialog::selectedService() const {
    // With no current row (-1) the answer is service 1, the same as the default in setValues.
    return services_->currentRow() == 1 ? 0 : 1;
}

void UploadModelDialog::showService(int row) {
    // A row of -1 means that nothing is selected and must not index kRowService. Repeating the
    // shown row would reload the stored token over newer typing.
    if (row < 0 || row == shownRow_)
        return;
    const bool switched = shownRow_ >= 0;
    // This must run before shownRow_ changes, or the text would be filed under the service just
    // chosen.
    if (switched)
        tokens_[upload_model_dialog::kRowService[shownRow_]] = token_->text();
    shownRow_ = row;
    const int service = upload_model_dialog::kRowService[row];
    token_->setText(tokens_[service]);
    // Opening on a service keeps the caller's choice; a switch shows whether the new one has a key.
    if (switched)
        remember_->setChecked(!remembered_[service].isEmpty());
    note_->setText(upload_model_dialog::noteOf(service));
}
