/*
 * Builds the about box from the constants in a ProgramInfo. The constructor registers the
 * program's resources, creates the widgets and then nests the layouts: icon and product lines on
 * top, the credits in the middle, the notices and the OK button below. Texts passed through
 * aboutText are looked up in the "AboutDialog" translation context, while the product name and the
 * site link are used as they stand.
 */
#include "gui/dialogs/about_dialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

QString aboutText(const char* source) {
    return QCoreApplication::translate("AboutDialog", source);
}

const char kAcknowledgements[] =
    "This software is based in part on the work of the Independent JPEG Group.\n\n"
    "Some icons are taken from two icon sets published under open licences; we thank their "
    "authors.\n\n";
const char kWarning[] =
    "Warning: this computer program is protected by copyright law and international treaties. "
    "Unauthorized reproduction or distribution of this program, or any portion of it, may result "
    "in severe civil and criminal penalties.";

}  // namespace

// Each arg() call fills the lowest-numbered marker still left in the format, so the order of the
// calls decides which value lands where. With buildFirst, version 1, 1, 6, 2038 in a 64-bit
// program fills the markers with 1, 1, 6, 2038, 64; without it the last two become 64, 2038.
QString AboutDialog::versionLine(const ProgramInfo& program) {
    const ProgramInfo::Version& v = program.installed;
    // The width is that of the running program, not of the system: 8-byte pointers give 64, 4-byte
    // pointers give 32.
    const int bits = static_cast<int>(sizeof(void*) * 8);
    return aboutText(program.versionFormat)
        .arg(v[0])
        .arg(v[1])
        .arg(v[2])
        .arg(program.buildFirst ? v[3] : bits)
        .arg(program.buildFirst ? bits : v[3]);
}

AboutDialog::AboutDialog(const ProgramInfo& program, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    // The hook is optional. It has to run before the icon's pixmap is loaded below, since a
    // resource path resolves only once its resources are registered.
    if (program.registerResources)
        program.registerResources();
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(aboutText(program.aboutTitle));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("labelIcon"));
    icon->setPixmap(QPixmap(QStringLiteral(":/images/app_icon32.png")));
    icon->setMargin(10);
    icon->setAlignment(Qt::AlignTop);
    auto* product = new QLabel(
        QStringLiteral("Velmoro") + QLatin1Char(' ') + QString::fromLatin1(program.productWord), this);
    product->setObjectName(QStringLiteral("labelProduct"));
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    auto* version = new QLabel(versionLine(program), this);
    version->setObjectName(QStringLiteral("labelVersion"));
    auto* description = new QLabel(aboutText(program.description), this);
    description->setObjectName(QStringLiteral("label_3"));
    auto* lines = new QVBoxLayout;
    lines->setObjectName(QStringLiteral("verticalLayout_2"));
    lines->addWidget(product);
    lines->addWidget(version);
    lines->addWidget(description);
    auto* top = new QHBoxLayout;
    top->setObjectName(QStringLiteral("horizontalLayout"));
    top->addWidget(icon, 0);
    top->addLayout(lines, 1);

    // The program's own credits go between the shared acknowledgements and the warning. An empty
    // string adds nothing, but the pointer must not be null because its first character is read.
    const QString credits = aboutText(kAcknowledgements) +
                            (*program.extraCredits ? aboutText(program.extraCredits) : QString()) +
                            aboutText(kWarning);
    auto* editCredits = new QPlainTextEdit(credits, this);
    editCredits->setObjectName(QStringLiteral("editCredits"));
    editCredits->setReadOnly(true);

    auto* notice = new QVBoxLayout;
    notice->setObjectName(QStringLiteral("verticalLayout_3"));
    auto* copyright = new QLabel(aboutText("Copyright (C) Velmoro. All rights reserved."), this);
    copyright->setObjectName(QStringLiteral("label_5"));
    notice->addWidget(copyright);
    auto* site = new QLabel(QStringLiteral("<a href=\"https://www.velmoro.com/\">www.velmoro.com</a>"), this);
    site->setObjectName(QStringLiteral("label_6"));
    site->setTextFormat(Qt::AutoText);
    // Without this the label would only emit linkActivated on a click and not open the browser.
    site->setOpenExternalLinks(true);
    notice->addWidget(site);
    auto* buttonClose = new QPushButton(aboutText("OK"), this);
    buttonClose->setObjectName(QStringLiteral("buttonClose"));
    // As the default button it also answers Enter, and accept() then closes the dialog.
    buttonClose->setDefault(true);
    connect(buttonClose, &QPushButton::clicked, this, &QDialog::accept);
    auto* bottom = new QHBoxLayout;
    bottom->setObjectName(QStringLiteral("horizontalLayout_2"));
    bottom->addLayout(notice);
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    bottom->addWidget(buttonClose);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->addLayout(top);
    // The stretch of 1 gives the credits the extra height when the dialog grows; the rows above
    // and below have none.
    layout->addWidget(editCredits, 1);
    layout->addLayout(bottom);
    resize(kWidth, kHeight);
}
