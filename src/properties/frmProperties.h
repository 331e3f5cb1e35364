#pragma once

#include <QDialog>

// Not written yet.
class frmProperties : public QDialog
{
    Q_OBJECT
};
