#pragma once

class QWidget;

// Makes the CommPort Properties dialog usable with a screen reader and from the
// keyboard: ties each list to the label beside it and sets a tab order that follows
// the dialog's columns. Controls are found by object name; nothing seen changes.
void setUpDialogAccessibility(QWidget *dialog);
