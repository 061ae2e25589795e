// The module interfaces of the configuration panel as a Qt host sees them.
// Each is a Qt interface: a host casts the plug-in object to it with
// qobject_cast, by the identifier declared here.
#pragma once

#include <QtPlugin>
#include <QString>
#include <QStringList>

class QObject;
class QPixmap;
class QWidget;
struct IDispatch;

class IZelModuleBase {
 public:
  virtual ~IZelModuleBase() = default;
  // The device's HAL_CLSID text: the module finds the device by it.
  virtual void setGuid(QString& guid) = 0;
  // The HAL object (asked for IKPXHAL); the pages that exist are filled.
  virtual void setModule_Instance(IDispatch* hal) = 0;
  virtual int getModuleType() = 0;
  virtual QStringList getModelList() = 0;
  virtual const QString& getModelID() = 0;
  // A new pixmap that the caller owns.
  virtual QPixmap* getImage(unsigned index) const = 0;
  virtual bool isModuleEnabled() = 0;
  // Settings changed elsewhere: the pages re-read them.
  virtual void notifyChanged() = 0;
  // Signals of the module.
  virtual void moduleSettingsHaveChanged(QObject* module) = 0;
  virtual void invokeGlobalHelpTopic(QString& strTopic, QString& strSubtopic) = 0;
};

class IZelModuleScanner {
 public:
  virtual ~IZelModuleScanner() = default;
  virtual const QString& getProductName() = 0;
  virtual const QString& getHeaderStyleSheet() = 0;
  virtual const QString& getFontFileName() = 0;
  virtual QString getScannerDisplayName(QString name) = 0;
  virtual void pokeScanner(QString name) = 0;
  virtual QWidget* getAdvancedDFDUI() const = 0;
};

class IZelModuleDocPanel {
 public:
  virtual ~IZelModuleDocPanel() = default;
  virtual QWidget* getDocPanelUI(unsigned index) const = 0;
  virtual const QString& getDocPanelTabName(unsigned index) const = 0;
};

class IZelModuleImgPanel {
 public:
  virtual ~IZelModuleImgPanel() = default;
  virtual QWidget* getImgPanelUI(unsigned index) const = 0;
  virtual const QString& getImgPanelTabName(unsigned index) const = 0;
};

class IZelModuleCfgPanel {
 public:
  virtual ~IZelModuleCfgPanel() = default;
  virtual QWidget* getCfgPanelUI(unsigned index) const = 0;
  virtual const QString& getCfgPanelTabName(unsigned index) const = 0;
};

#define IZelModuleBase_iid "com.corvantis.DiDuD.IZelModule/1.1"
#define IZelModuleScanner_iid "com.corvantis.DiDuD.IZelModuleScanner/1.2"
#define IZelModuleDocPanel_iid "com.corvantis.DiDuD.IZelModuleDocPanel/1.1"
#define IZelModuleImgPanel_iid "com.corvantis.DiDuD.IZelModuleImgPanel/1.1"
#define IZelModuleCfgPanel_iid "com.corvantis.DiDuD.IZelModuleCfgPanel/1.1"

Q_DECLARE_INTERFACE(IZelModuleBase, IZelModuleBase_iid)
Q_DECLARE_INTERFACE(IZelModuleScanner, IZelModuleScanner_iid)
Q_DECLARE_INTERFACE(IZelModuleDocPanel, IZelModuleDocPanel_iid)
Q_DECLARE_INTERFACE(IZelModuleImgPanel, IZelModuleImgPanel_iid)
Q_DECLARE_INTERFACE(IZelModuleCfgPanel, IZelModuleCfgPanel_iid)
