#pragma once

class QWidget;

// Makes the main window usable with a screen reader and from the keyboard: ties each
// control to the label beside it, says what the state texts mean and sets a tab order
// that follows the window as it reads. Controls are found by object name; nothing a
// sighted user sees changes.
void setUpWindowAccessibility(QWidget *window);
