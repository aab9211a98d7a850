// The About box.
#include "app/about_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "model/version.h"

// Builds the whole box in one pass: an icon beside a column of text lines ending in a clickable
// link, with an OK button below. The labels and the button box are children of the dialog, so Qt
// deletes them with it, and the inner layouts belong to the outer one.
CAboutDlg::CAboutDlg(QWidget* parent) : tirn::Dialog(parent) {
  setWindowTitle(QStringLiteral("About TIRN"));
  auto* icon = new QLabel(this);
  icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
  auto* text = new QVBoxLayout;
  text->addWidget(new QLabel(QStringLiteral("TIRN ") + QString::fromLatin1(tirn::ProgramVersion()), this));
  text->addWidget(new QLabel(QStringLiteral("A camera tracker by the TIRN developers"), this));
  text->addWidget(new QLabel(QStringLiteral("Copyright (C) 2007-2024"), this));
  // arg() replaces both %1 markers with the same string, so the shown text and the link target
  // cannot differ.
  auto* link = new QLabel(
      QStringLiteral("<a href=\"%1\">%1</a>").arg(QString::fromLatin1(WebAddress())), this);
  link->setObjectName(QStringLiteral("WebLink"));
  link->setOpenExternalLinks(true);
  text->addWidget(link);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(text, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { ClickOk(); });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);
}

const char* CAboutDlg::WebAddress() { return "https://tirn.example.org/"; }
