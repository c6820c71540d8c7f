#include "gui/dialogs/about_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "gui/dialogs/check_updates_dialog.h"

// Resources of a static library are registered by hand, outside any namespace.
static void initAboutImages() {
    Q_INIT_RESOURCE(dialog_images);
}

namespace {

QString aboutText(const char* source) {
    return QCoreApplication::translate("AboutDialog", source);
}

const char kAcknowledgements[] =
    "This software is based in part on the work of the Independent JPEG Group.\n\n"
    "Some icons are taken from two icon sets published under open licences; we thank their "
    "authors.\n\n"
    "Warning: this computer program is protected by copyright law and international treaties. "
    "Unauthorized reproduction or distribution of this program, or any portion of it, may result "
    "in severe civil and criminal penalties.";

}  // namespace

QString AboutDialog::versionLine() {
    const CheckUpdatesDialog::Version& v = CheckUpdatesDialog::kInstalled;
    return aboutText("Version %1.%2.%3 build %4 (%5 bit)")
        .arg(v[0])
        .arg(v[1])
        .arg(v[2])
        .arg(v[3])
        .arg(static_cast<int>(sizeof(void*) * 8));
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    initAboutImages();
    setWindowTitle(aboutText("About Lumakorde"));

    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap(QStringLiteral(":/images/app_icon32.png")));
    icon->setMargin(10);
    icon->setAlignment(Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    auto* product =
        new QLabel(QStringLiteral("Velmoro") + QLatin1Char(' ') + QStringLiteral("Lumakorde"), this);
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    lines->addWidget(product);
    lines->addWidget(new QLabel(versionLine(), this));
    lines->addWidget(new QLabel(aboutText("Multi-view 3D reconstruction"), this));
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0);
    top->addLayout(lines, 1);

    auto* acknowledgements = new QPlainTextEdit(aboutText(kAcknowledgements), this);
    acknowledgements->setReadOnly(true);

    auto* notice = new QVBoxLayout;
    notice->addWidget(new QLabel(aboutText("Copyright (C) Velmoro. All rights reserved."), this));
    auto* site = new QLabel(QStringLiteral("<a href=\"https://www.velmoro.com/\">www.velmoro.com</a>"), this);
    site->setTextFormat(Qt::RichText);
    site->setOpenExternalLinks(true);
    notice->addWidget(site);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* bottom = new QHBoxLayout;
    bottom->addLayout(notice);
    bottom->addStretch(1);
    bottom->addWidget(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(acknowledgements, 1);
    layout->addLayout(bottom);
    resize(kWidth, kHeight);
}
