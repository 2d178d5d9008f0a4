// The collapsible side menu at the window's right edge, one variant per kind
// of remote device, with its two pop-out panels. The window wires the
// buttons whose commands exist; the others show but stay disabled.
#pragma once

#include <QWidget>

#include <map>
#include <string>

class QPushButton;
class QPropertyAnimation;

class TSideMenu : public QWidget {
    Q_OBJECT
public:
    explicit TSideMenu(QWidget* parent);

    // Rebuilds the buttons for "PC", "MAC", "LNX", "ADR" or "IOS".
    void SetDevice(const std::string& device);
    QPushButton* Button(const std::string& name) const;
    QPushButton* MenuButton() const { return m_menuButton; }
    bool Collapsed() const { return m_collapsed; }
    void SetCollapsed(bool collapsed, bool animate = true);
    void Toggle() { SetCollapsed(!m_collapsed); }
    // Places the menu and its button at the parent's right edge.
    void Relayout();
    QWidget* AdjustPanel() const { return m_adjust; }
    QWidget* MaintenancePanel() const { return m_maintenance; }

private:
    // text and hint: the English texts, shown translated.
    QPushButton* AddButton(QWidget* into, const char* name, const char* text, const char* hint);
    void PlacePopOut(QWidget* panel, QPushButton* at);

    QPushButton* m_menuButton;
    QWidget* m_panel = nullptr;
    QWidget* m_adjust = nullptr;
    QWidget* m_maintenance = nullptr;
    QPropertyAnimation* m_slide = nullptr;
    std::map<std::string, QPushButton*> m_buttons;
    bool m_collapsed = true;
};
