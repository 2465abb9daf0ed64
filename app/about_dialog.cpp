#include "about_dialog.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {}
