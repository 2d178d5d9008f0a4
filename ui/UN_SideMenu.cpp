/*
 * Builds the collapsible menu column at the host window's right edge and its two pop-out panels,
 * and rebuilds them for a device kind in SetDevice. Each row is a translated button kept in a name
 * map, so the window finds and wires rows through Button, and a lookup gives null when the current
 * device has no such row. Relayout sizes the column to the host's height and puts it under the
 * menu button in the top-right corner. SetCollapsed slides the column past the host's right edge,
 * or back, by animating its position over 500 ms. Relayout does nothing until SetDevice has built
 * the column, so SetDevice comes first.
 */
#include "ui/UN_SideMenu.h"

#include "support/UNA_LanguageFunction.h"

#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Width of the column and its inner panel: with a host 1000 wide, the shown x is 790 and the
// hidden x is 1010, fully past the edge.
const int kMenuWidth = 210;

// Every text the menu shows goes through the language strings.
QString Tr(const char* english)
{
    return QString::fromStdString(LF_TradStr(english));
}

// Shared by the menu button and every row; the checked rule styles checkable rows such as the
// statistics toggle.
const char* kStyle = "QPushButton{background:#243140;color:white;border:none;padding:7px;text-align:left;}"
                     "QPushButton:hover{background:#31465c;} QPushButton:disabled{color:#7d8a97;}"
                     "QPushButton:checked{background:#1f5fbf;}";
} // namespace

TSideMenu::TSideMenu(QWidget* parent) : QWidget(parent)
{
    setObjectName("scGPPanel_RightMenu");
    // Parented to the host, not to the menu, so it stays on screen when the menu slides away.
    m_menuButton = new QPushButton(Tr("Menu"), parent);
    m_menuButton->setObjectName("FullViewMenuButton");
    m_menuButton->setToolTip(Tr("Menu"));
    m_menuButton->setStyleSheet(kStyle);
    m_menuButton->setFixedSize(60, 28);
    // Buttons never keep the keyboard: keys stay with the picture.
    m_menuButton->setFocusPolicy(Qt::NoFocus);
    connect(m_menuButton, &QPushButton::clicked, this, [this] { Toggle(); });
    // Animates this widget's position; SetCollapsed sets the start and end points before each run.
    m_slide = new QPropertyAnimation(this, "pos", this);
    m_slide->setDuration(500);
    // Both stay hidden until Relayout shows them.
    hide();
    m_menuButton->hide();
}

// The target widget must already have a layout, as the column and pop-outs get in SetDevice; a
// repeated name replaces the map entry for the earlier button.
QPushButton* TSideMenu::AddButton(QWidget* into, const char* name, const char* text, const char* hint)
{
    auto* b = new QPushButton(Tr(text), into);
    b->setObjectName(name);
    b->setToolTip(Tr(hint));
    b->setStyleSheet(kStyle);
    b->setFocusPolicy(Qt::NoFocus);
    // Every row as wide as the column: one straight right edge.
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setFixedHeight(34);
    into->layout()->addWidget(b);
    m_buttons[name] = b;
    return b;
}

// Null for any name the current device variant did not build, so callers check before use.
QPushButton* TSideMenu::Button(const std::string& name) const
{
    auto it = m_buttons.find(name);
    return it == m_buttons.end() ? nullptr : it->second;
}

// Deleting the old column and pop-outs also deletes their buttons, which are their children; the
// map is cleared so it keeps no pointers to them. On the first call all three pointers are null,
// and deleting null does nothing.
void TSideMenu::SetDevice(const std::string& device)
{
    delete m_panel;
    delete m_adjust;
    delete m_maintenance;
    m_buttons.clear();
    // One solid column: no gap between rows shows the picture behind.
    m_panel = new QWidget(this);
    m_panel->setObjectName("SideMenuColumn");
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet("#SideMenuColumn{background:#243140;}");
    auto* col = new QVBoxLayout(m_panel);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // Pop-outs start level with the row that opened them.
    auto popOut = [this](const char* name) {
        auto* panel = new QWidget(parentWidget());
        panel->setObjectName(name);
        panel->setAttribute(Qt::WA_StyledBackground);
        panel->setStyleSheet(QString("#%1{background:#243140;}").arg(name));
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        return panel;
    };
    // Both pop-outs exist for every device, but only the desktop variant gives the maintenance
    // panel rows; for "ADR" and "IOS" it stays empty.
    m_adjust = popOut("scGPPanel_MonitorAdapt");
    m_maintenance = popOut("scGPPanel_MenuMaintenance");
    AddButton(m_adjust, "scGPButton_FitToWindow", "Fit to window", "Fit to window");
    AddButton(m_adjust, "scGPButton_OriginalSize", "Original size", "Original size");
    AddButton(m_adjust, "scGPButton_IntegerScaling", "Whole pixels", "Each remote pixel as a square of whole screen pixels");
    // Checkable, so its on state stays visible through the checked style.
    AddButton(m_adjust, "scGPButton_Statistics", "Show statistics", "Frame rate, bit rate, round trip and codec over the picture")
        ->setCheckable(true);
    m_adjust->hide();
    m_maintenance->hide();

    // Any string other than "ADR" or "IOS", including "PC", "MAC", "LNX" or an unknown one, gets
    // the desktop set of rows.
    if (device == "ADR") {
        setObjectName("scGPPanel_RightMenu_C");
        AddButton(m_panel, "butFVAddAddressBook_c", "Add To AddressBook", "Add To AddressBook");
        AddButton(m_panel, "scGPCharGlyphButton_FitScreen_C", "Screen view adjustment", "Screen view adjustment");
        AddButton(m_panel, "scGPCharGlyphButton_ScrennShot_C", "Screenshot", "Screenshot");
        AddButton(m_panel, "scGPCharGlyphButton_SessionRec_C", "Record session", "Record session");
        AddButton(m_panel, "butFHome_C", "Home", "Home");
        AddButton(m_panel, "butFRecents_C", "Change monitor", "Change monitor");
        AddButton(m_panel, "butFBack_C", "Back", "Back");
        AddButton(m_panel, "butFLockUnLock_C", "Lock", "Lock");
        AddButton(m_panel, "butFQuickSettings_C", "Quick Settings", "Quick Settings");
        AddButton(m_panel, "butFPowerOFF_C", "Power Off", "Power Off");
        AddButton(m_panel, "butFVFullScreen_AND", "Full screen", "Full screen");
    } else if (device == "IOS") {
        setObjectName("scGPPanel_RightMenu_iOS");
        AddButton(m_panel, "butFVAddAddressBook_iOS", "Add To AddressBook", "Add To AddressBook");
        AddButton(m_panel, "scGPCharGlyphButton_FitScreen_iOS", "Screen view adjustment", "Screen view adjustment");
        AddButton(m_panel, "scGPCharGlyphButton_ScrennShot_iOS", "Screenshot", "Screenshot");
        AddButton(m_panel, "scGPCharGlyphButton_SessionRec_iOS", "Record session", "Record session");
        AddButton(m_panel, "butFVFullScreen_IOS", "Full screen", "Full screen");
    } else {
        setObjectName("scGPPanel_RightMenu");
        auto* cad = AddButton(m_panel, "butFVMenuSendCTRL", "Send Ctrl+Alt+Del", "Send CTR+ALT+CANC");
        // Built for every desktop kind but hidden for "MAC" and "LNX", so Button still finds it
        // there.
        cad->setVisible(device != "MAC" && device != "LNX");
        AddButton(m_panel, "butFVFileTrasfer", "Transfer Files", "Transfer Files");
        AddButton(m_panel, "butFVAddAddressBook", "Add To AddressBook", "Add To AddressBook");
        AddButton(m_panel, "scGPCharGlyphButton_Maintenance", "Maintenance", "Remote device maintenance");
        AddButton(m_panel, "scGPCharGlyphButton_SNFeature", "Switch connection", "Switch connection");
        AddButton(m_panel, "scGPCharGlyphButton_FitScreen", "Screen view adjustment", "Screen view adjustment");
        AddButton(m_panel, "scGPCharGlyphButton_Chat", "Open chat", "Open chat");
        AddButton(m_panel, "scGPCharGlyphButton_ScrennShot", "Screenshot", "Screenshot");
        AddButton(m_panel, "scGPCharGlyphButton_SessionRec", "Record session", "Record session");
        AddButton(m_panel, "scGPCharGlyphButton_BlackScreen", "Privacy mode", "Privacy mode");
        AddButton(m_panel, "butFVFullScreen", "Full screen", "Full screen");
        AddButton(m_panel, "scGPCharGlyphButton_autoElevate", "Elevate", "Elevate");
        AddButton(m_panel, "scGPCharGlyphButton_mute", "Mute", "Mute system audio");
        AddButton(m_maintenance, "scGPButton_Update", "Update", "Update Quorvel Remote on remote device");
        AddButton(m_maintenance, "scGPButton_Reboot", "Restart", "Restart Quorvel Remote on remote device");
        AddButton(m_maintenance, "scGPButton_RebootPC", "Reboot PC", "Reboot remote PC");
    }
    // The stretch keeps the rows at the top, with the column's background filling the rest of the
    // height.
    col->addStretch(1);
    // Hides the other pop-out first so at most one is open; a second click on the same row closes
    // it, otherwise the panel is placed beside the row and raised above the picture.
    auto toggle = [this](QWidget* show, QWidget* hideOther, QPushButton* at) {
        hideOther->hide();
        if (show->isVisible()) {
            show->hide();
            return;
        }
        PlacePopOut(show, at);
        show->show();
        show->raise();
    };
    // The three names cover the three variants; only the one built for this device is found, and
    // the null check skips the rest.
    for (const char* n : {"scGPCharGlyphButton_FitScreen", "scGPCharGlyphButton_FitScreen_C",
                          "scGPCharGlyphButton_FitScreen_iOS"})
        if (QPushButton* b = Button(n))
            connect(b, &QPushButton::clicked, this, [=, this] { toggle(m_adjust, m_maintenance, b); });
    if (QPushButton* b = Button("scGPCharGlyphButton_Maintenance"))
        connect(b, &QPushButton::clicked, this, [=, this] { toggle(m_maintenance, m_adjust, b); });
    m_panel->show();
    // Relayout also shows the menu and its button for the first time.
    Relayout();
}

// adjustSize runs first so the width reflects the panel's rows before x is computed. The panel's
// right edge sits 5 px left of the menu: with the menu at x 790 and a panel 180 wide, x is 605.
// Its y is the row's top mapped into host coordinates.
void TSideMenu::PlacePopOut(QWidget* panel, QPushButton* at)
{
    panel->adjustSize();
    const QPoint p = at->mapTo(parentWidget(), QPoint(0, 0));
    panel->move(x() - panel->width() - 5, p.y());
}

void TSideMenu::Relayout()
{
    QWidget* host = parentWidget();
    // Nothing to place before there is a host and SetDevice has built the column.
    if (!host || !m_panel)
        return;
    // The menu button stays in the corner whether the menu is out or not, and
    // the menu opens below it: a second click on the same spot closes it.
    const int top = 4 + m_menuButton->height() + 2;
    // With the 28 px button, top is 34; a host 700 high gives a menu 662 high, and any host under
    // 138 high still gets 100.
    const int height = std::max(100, host->height() - top - 4);
    resize(kMenuWidth, height);
    m_panel->resize(kMenuWidth, height);
    const QPoint shown(host->width() - kMenuWidth, top);
    const QPoint hidden(host->width() + 10, top);
    move(m_collapsed ? hidden : shown);
    // The button sits in the host's top-right corner, 4 px down.
    m_menuButton->move(host->width() - m_menuButton->width(), 4);
    m_menuButton->show();
    m_menuButton->raise();
    show();
    raise();
}

// Collapsing also closes both pop-outs, which are placed against the menu and would otherwise be
// left floating. Only x changes, and without a host only the flag is updated.
void TSideMenu::SetCollapsed(bool collapsed, bool animate)
{
    QWidget* host = parentWidget();
    m_collapsed = collapsed;
    if (collapsed) {
        m_adjust->hide();
        m_maintenance->hide();
    }
    if (!host)
        return;
    const QPoint target = collapsed ? QPoint(host->width() + 10, y()) : QPoint(host->width() - kMenuWidth, y());
    if (animate) {
        // Stopping first means a click during a slide starts the new slide from the current
        // position instead of jumping.
        m_slide->stop();
        m_slide->setStartValue(pos());
        m_slide->setEndValue(target);
        m_slide->start();
    } else {
        move(target);
    }
    // Keeps both the menu and its button above the render panel after the move.
    raise();
    m_menuButton->raise();
}
