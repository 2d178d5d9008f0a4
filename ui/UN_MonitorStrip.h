// The information strip's monitor buttons and resolution list. It draws what
// the session decided and forwards the operator's presses; a list filled or
// a selection made by code sends nothing.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;

class TMonitorStrip : public QWidget {
    Q_OBJECT
public:
    explicit TMonitorStrip(QWidget* parent);

    // One button per monitor when above one (else a 10 px panel), the
    // active one (0-based) highlighted.
    void SetMonitors(int count, int active);
    void SetResolutions(const std::vector<std::string>& captions);
    void SelectResolution(int index);

    QWidget* MonitorPanel() const { return m_monitors; }
    QComboBox* Resolutions() const { return m_resolutions; }
    QPushButton* MonitorButton(int number) const;

    std::function<void(int number)> OnMonitor;
    std::function<void(int index)> OnResolution;

private:
    QPushButton* GetOrCreateButton(int number);

    QWidget* m_monitors;
    QWidget* m_resolutionPanel;
    QComboBox* m_resolutions;
    std::vector<QPushButton*> m_buttons;
};
