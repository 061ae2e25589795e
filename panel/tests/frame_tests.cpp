// The module frame as a host sees it: the plug-in instance, the casts by
// interface identifier, the images and names, the help links, the unit
// conversions and the page container.
#include <QPixmap>
#include <QSignalSpy>
#include <QSpinBox>
#include <QComboBox>

#include <cmath>
#include <memory>

#include "panel/module.h"
#include "panel/tests/panel_test_support.h"

// Checks the module frame through the calls a host makes, from the plug-in instance function down
// to single string lookups. A test that needs a module builds its own on the stack after App();
// only the instance test takes one from qt_plugin_instance() and deletes it itself. Expected
// values mostly sit in local case tables that a loop feeds through one call, with the input
// streamed into the failure message. The unit conversions, the tool tip texts and SetComboItemData
// are static and need no module at all.
extern "C" QObject* qt_plugin_instance();

namespace {

using fvcptest::App;

TEST(PluginInstance, IsOneGuardedModuleThatComesBackAfterTheHostDeletesIt) {
  App();
  QObject* first = qt_plugin_instance();
  ASSERT_NE(first, nullptr);
  // While the first module is alive, a second call must return the same pointer instead of
  // building another module.
  EXPECT_EQ(qt_plugin_instance(), first);
  auto* module = qobject_cast<RPScannerQTModule*>(first);
  ASSERT_NE(module, nullptr);
  // The plug-in instance belongs to no property page and says so with index -1. It writes the
  // reminder setting at once and allows no reminders, while a module opened as property page 0
  // answers both questions the other way round.
  EXPECT_EQ(module->PageIndex(), -1);
  EXPECT_TRUE(module->WritesReminderSettingAtOnce());
  EXPECT_FALSE(module->RemindersAllowed());
  for (int i = 0; i < 3; ++i) EXPECT_NE(module->Page(i), nullptr);
  // The caller may delete the instance, so the stored pointer must notice this, or the next call
  // would return a dangling one. The new address is not compared with the old, because the
  // allocator may hand out the same block again.
  delete first;
  QObject* second = qt_plugin_instance();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(qobject_cast<RPScannerQTModule*>(second));
  delete second;
}

TEST(PluginInstance, CastsByNameAndByIdentifierGiveTheSameInterface) {
  App();
  RPScannerQTModule module;
  QObject* object = &module;
  // Each expected value is the address after the cast to that base. With several base classes
  // these addresses can differ from the address of the module, so a cast that simply returned the
  // object itself would fail here.
  const struct {
    const char* name;
    const char* iid;
    void* expected;
  } cases[] = {
      {"IZelModuleBase", IZelModuleBase_iid, static_cast<IZelModuleBase*>(&module)},
      {"IZelModuleScanner", IZelModuleScanner_iid, static_cast<IZelModuleScanner*>(&module)},
      {"IZelModuleDocPanel", IZelModuleDocPanel_iid, static_cast<IZelModuleDocPanel*>(&module)},
      {"IZelModuleImgPanel", IZelModuleImgPanel_iid, static_cast<IZelModuleImgPanel*>(&module)},
      {"IZelModuleCfgPanel", IZelModuleCfgPanel_iid, static_cast<IZelModuleCfgPanel*>(&module)},
      {"RPScannerQTModule", "RPScannerQTModule", static_cast<RPScannerQTModule*>(&module)},
      {"CRPScannerQTModuleBase", "CRPScannerQTModuleBase", static_cast<CRPScannerQTModuleBase*>(&module)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(object->qt_metacast(c.name), c.expected) << c.name;
    EXPECT_EQ(object->qt_metacast(c.iid), c.expected) << c.iid;
  }
  // For an interface type, qobject_cast asks qt_metacast with the declared identifier, so this
  // covers the route that ordinary Qt code takes.
  EXPECT_EQ(qobject_cast<IZelModuleScanner*>(object), static_cast<IZelModuleScanner*>(&module));
  // An identifier is compared as a whole, version included: one that differs from the declared
  // identifier gives null and not the nearest interface.
  EXPECT_EQ(object->qt_metacast("com.corvantis.DiDuD.IZelModuleScanner/1.1"), nullptr);
}

TEST(ModuleFrame, AnswersTheHostsQuestions) {
  App();
  RPScannerQTModule module;
  EXPECT_EQ(module.getModuleType(), 1);
  EXPECT_TRUE(module.isModuleEnabled());
  EXPECT_EQ(module.getModelID(), QStringLiteral("FV7310"));
  EXPECT_EQ(module.getModelList(), QStringList{QStringLiteral("FV7310")});
  EXPECT_EQ(module.getProductName(), QStringLiteral("Oradel Folivar 7310"));
  EXPECT_EQ(module.getScannerDisplayName(QStringLiteral("x y")), QStringLiteral("x y"));
  EXPECT_EQ(module.getFontFileName(), QStringLiteral("DejaVuSans.ttf"));
  EXPECT_TRUE(module.getHeaderStyleSheet().contains(QStringLiteral("url(:/images/CPConnector.png)")));
  // The tab names ignore the index, even for 5. In Qt the ampersand makes the F the shortcut
  // letter.
  for (unsigned index : {0u, 1u, 5u}) {
    EXPECT_EQ(module.getCfgPanelTabName(index), QStringLiteral("&FV7310"));
    EXPECT_EQ(module.getDocPanelTabName(index), QStringLiteral("&FV7310"));
    EXPECT_EQ(module.getImgPanelTabName(index), QStringLiteral("&FV7310"));
  }
  // Index 1 has a tab name but no panel, so a name is no proof that a panel exists.
  EXPECT_EQ(module.getDocPanelUI(1), nullptr);
  EXPECT_EQ(module.getCfgPanelUI(1), nullptr);
  // The host's advanced double-feed control is the document page's slider.
  ASSERT_NE(module.getAdvancedDFDUI(), nullptr);
  EXPECT_EQ(module.getAdvancedDFDUI()->objectName(), QStringLiteral("m_sldrScnrDocDfdSens"));
}

TEST(ModuleFrame, GivesANewPixmapOfTheRightImageForEveryIndex) {
  App();
  RPScannerQTModule module;
  // Loading both images directly proves that the resources are linked in. Without this, a missing
  // resource would make the comparison below match one empty image with another.
  const QImage scanner(QStringLiteral(":/images/Scanner.png"));
  const QImage icon(QStringLiteral(":/images/AppIcon2.png"));
  ASSERT_FALSE(scanner.isNull());
  ASSERT_FALSE(icon.isNull());
  // Indexes 1 and 2 share an icon, 5 and 6 give a pixmap object without an image, and 7 and 1000
  // fall back to the picture of index 0.
  const struct {
    unsigned index;
    const char* resource;  // null: an empty pixmap
  } cases[] = {{0, ":/images/Scanner.png"},    {1, ":/images/AppIcon2.png"}, {2, ":/images/AppIcon2.png"},
               {3, ":/images/CPConnector.png"}, {4, ":/images/CPLogo.png"},   {5, nullptr},
               {6, nullptr},                    {7, ":/images/Scanner.png"},  {1000, ":/images/Scanner.png"}};
  for (const auto& c : cases) {
    // The caller owns the returned pixmap, hence the unique_ptr. Both results are kept alive
    // together, so that different addresses really mean two objects.
    std::unique_ptr<QPixmap> a(module.getImage(c.index));
    std::unique_ptr<QPixmap> b(module.getImage(c.index));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    if (!c.resource) {
      EXPECT_TRUE(a->isNull()) << c.index;
    } else {
      // The expected image also takes the way through QPixmap and back. A QImage loaded straight
      // from the resource could have another pixel format and compare as different.
      EXPECT_EQ(a->toImage(), QPixmap(QString::fromLatin1(c.resource)).toImage()) << c.index;
      EXPECT_FALSE(a->isNull()) << c.index;
    }
  }
}

TEST(ModuleFrame, AlignsTheShorterSpinBoxByTwoBlanksADigit) {
  App();
  // The prefix has two blanks for each digit that the second maximum is shorter than the first.
  // For 1000 and 50 that is 4 - 2 = 2 digits, so four blanks; 99 and 10 are equally long and give
  // none. For -1000 and 5 it is 4 - 1 = 3 digits and six blanks, so the minus sign does not count.
  const struct {
    int firstMax, secondMax;
    const char* prefix;
  } cases[] = {{1000, 50, "    "}, {50, 1000, ""}, {99, 10, ""}, {100, 5, "    "}, {-1000, 5, "      "}};
  for (const auto& c : cases) {
    QSpinBox first, second;
    first.setRange(-100000, c.firstMax);
    second.setRange(-100000, c.secondMax);
    // The negative case narrows the range to the single value -1000, so that the minimum of
    // -100000 with its six digits cannot influence the result.
    if (c.firstMax < 0) first.setRange(c.firstMax, c.firstMax);
    RPScannerQTModule module;
    module.AlignSpinBoxPrefixes(&first, &second);
    EXPECT_EQ(second.prefix(), QString::fromLatin1(c.prefix)) << c.firstMax << " " << c.secondMax;
  }
  RPScannerQTModule module;
  // Null boxes must be accepted; there is no result to compare, the call only has to return.
  module.AlignSpinBoxPrefixes(nullptr, nullptr);
}

TEST(ModuleFrame, CompletesMissingItemToolTipsOnly) {
  App();
  QComboBox box;
  box.addItem(QStringLiteral("One"));
  box.addItem(QStringLiteral("Two"));
  // Item 1 has its own tool tip and must keep it, while item 0 has none and gets its text, "One".
  box.setItemData(1, QStringLiteral("Kept"), Qt::ToolTipRole);
  CRPScannerQTModuleBase::SetComboItemData(&box);
  EXPECT_EQ(box.itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("One"));
  EXPECT_EQ(box.itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("Kept"));
  CRPScannerQTModuleBase::SetComboItemData(nullptr);
}

TEST(ModuleFrame, EmitsTheHelpTopicOfTheTwoKnownLinksOnly) {
  App();
  RPScannerQTModule module;
  QStringList seen;
  // The signal passes its strings by non-const reference, so the lambda takes them in the same
  // way. Joining both with a bar lets one list comparison check topic, subtopic and order
  // together.
  QObject::connect(&module, &RPScannerQTModule::invokeGlobalHelpTopic,
                   [&](QString& topic, QString& subtopic) { seen << topic + QLatin1Char('|') + subtopic; });
  module.slotOnLinkActivated(QStringLiteral("panel_doc_scnr_help"));
  module.slotOnLinkActivated(QStringLiteral("panel_img_scnr_help"));
  // This link and the empty one must emit nothing: four calls leave two entries in the list.
  module.slotOnLinkActivated(QStringLiteral("panel_cfg_scnr_help"));
  module.slotOnLinkActivated(QString());
  EXPECT_EQ(seen, (QStringList{QStringLiteral("Scanner_Help_CSH.htm|docset_scanner_panel"),
                               QStringLiteral("Scanner_Help_CSH.htm|imageen_scanner_panel")}));
}

TEST(ModuleFrame, ConvertsLengthsBetweenMilsAndTheRulerUnits) {
  using R = RPScannerQTModule;
  // 1 cm is 393.7 mils and is cut to 393, not rounded up to 394.
  EXPECT_EQ(R::toMils(1.0, R::cm), 393ul);
  EXPECT_EQ(R::toMils(25.4, R::mm), 1000ul);
  EXPECT_EQ(R::toMils(2.5, R::in), 2500ul);
  EXPECT_EQ(R::toMils(1.5, R::px), 1500ul);
  // The result is unsigned, so a negative length becomes 0 instead of wrapping to a huge number.
  EXPECT_EQ(R::toMils(-3.0, R::in), 0ul);
  // The way back does not restore what was cut: 393 * 0.00254 is 0.99822 cm, not 1.
  EXPECT_NEAR(R::fromMils(393, R::cm), 0.99822, 1e-9);
  EXPECT_DOUBLE_EQ(R::fromMils(1500, R::px), 1.5);
  EXPECT_DOUBLE_EQ(R::fromMils(1000, R::mm), 25.4);
  EXPECT_DOUBLE_EQ(R::fromMils(11000, R::in), 11.0);
  App();
  EXPECT_EQ(R::toString(R::in), QStringLiteral("in"));
  EXPECT_EQ(R::toString(R::mm), QStringLiteral("mm"));
  // A value outside the enumeration gives an empty string.
  EXPECT_EQ(R::toString(static_cast<R::RulerUnits>(7)), QString());
}

TEST(ModuleFrame, ExplainsWhyAnImageOptionIsUnavailable) {
  App();
  const QString help = QStringLiteral("<BR>Or launch the TWAIN help file for additional information.");
  // Option name and reason together select the text. The last two rows, an unknown name and a
  // lower-case name with a reason not used above, get the general sentence. The reference to the
  // help file is appended in every row.
  const struct {
    const wchar_t* name;
    const wchar_t* reason;
    QString text;
  } cases[] = {
      {L"AutoCrop", L"SplitLongDocLimit",
       QStringLiteral("Deselect \"Crop to original\" to enable this option. Or deselect \"Split long document\" to "
                      "enable this option.")},
      {L"HoleRemoval", L"Resolution",
       QStringLiteral("Deselect \"Fill margin holes\" or increase the resolution to enable this option")},
      {L"Resolutions", L"OutOfLineLimit",
       QStringLiteral("Use resolutions between 100 and 600 to enable this option. Or decrease the resolution and/or "
                      "the page length to enable this option.")},
      {L"Unknown", L"", QStringLiteral("This option is not available with the current settings")},
      {L"autocrop", L"Other", QStringLiteral("This option is not available with the current settings")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RPScannerQTModule::KeenraDependenceToTooltip(c.name, c.reason), c.text + help);
}

TEST(RPPanelSignals, TellShownHiddenAndResized) {
  App();
  RPPanel panel;
  // The spies are connected before show(), otherwise the first signals would be missed.
  QSignalSpy shown(&panel, &RPPanel::shown), hidden(&panel, &RPPanel::hidden), resized(&panel, &RPPanel::resized),
      view(&panel, &RPPanel::viewChanged);
  panel.show();
  panel.resize(200, 100);
  QCoreApplication::processEvents();
  panel.hide();
  EXPECT_EQ(shown.count(), 1);
  EXPECT_EQ(hidden.count(), 1);
  // How many resize events arrive depends on the platform, so only a minimum is checked, while
  // showing and hiding must each be reported exactly once.
  EXPECT_GE(resized.count(), 1);
  ASSERT_EQ(view.count(), 2);
  EXPECT_TRUE(view[0][0].toBool());
  EXPECT_FALSE(view[1][0].toBool());
}

}  // namespace
