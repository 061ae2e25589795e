// RPPanel: the container of one page of the module in a Qt host. It tells
// the host when it is shown, hidden or resized.
#pragma once

#include <QWidget>

class Q_DECL_EXPORT RPPanel : public QWidget {
  Q_OBJECT

 public:
  explicit RPPanel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

 Q_SIGNALS:
  void shown();
  void hidden();
  void resized();
  void viewChanged(bool bIsDisplayed);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};
