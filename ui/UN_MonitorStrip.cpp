/*
 * Builds the strip's row of numbered monitor buttons and its resolution combo box, and applies the
 * layout computed by qcmd::MonitorStripOf. Buttons are created on demand and kept in order, so
 * button n is m_buttons[n-1]. SetMonitors trims surplus buttons from the end and restyles the
 * rest. The operator's actions go out only through the OnMonitor and OnResolution callbacks, which
 * may be left empty.
 */
#include "ui/UN_MonitorStrip.h"

#include "session/commands/UN_CommandDecisions.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>

namespace {
const char* kActiveStyle = "QPushButton{background:white;color:#F4430C;border:none;font-family:Roboto;font-size:9pt;"
                           "font-weight:bold;}";
const char* kInactiveStyle = "QPushButton{background:#F7F7F7;color:rgba(40,40,40,190);border:none;"
                             "font-family:Roboto;font-size:9pt;} QPushButton:hover{background:#e6e6e6;}";
} // namespace

TMonitorStrip::TMonitorStrip(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_monitors = new QWidget(this);
    m_monitors->setObjectName("TPanel_ChangeMonitor");
    auto* buttons = new QHBoxLayout(m_monitors);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    // The panel stays 10 px wide until SetMonitors applies the plan's width.
    m_monitors->setFixedWidth(10);
    m_resolutionPanel = new QWidget(this);
    m_resolutionPanel->setObjectName("TPanel_ChangeResolution");
    auto* resRow = new QHBoxLayout(m_resolutionPanel);
    resRow->setContentsMargins(0, 0, 0, 0);
    m_resolutions = new QComboBox(m_resolutionPanel);
    m_resolutions->setObjectName("scGPComboBox_ChangeResolutions");
    m_resolutions->setFocusPolicy(Qt::NoFocus);
    // Fixed-width digits keep "%-5sx%5s" lined up.
    QFont mono("Monospace");
    mono.setStyleHint(QFont::TypeWriter);
    m_resolutions->setFont(mono);
    m_resolutions->setStyleSheet("QComboBox QAbstractItemView{selection-background-color:#1f5fbf;"
                                 "selection-color:white;}");
    resRow->addWidget(m_resolutions);
    m_resolutionPanel->setFixedWidth(150);
    // The panel stays hidden until SetResolutions gets at least one caption.
    m_resolutionPanel->hide();
    row->addWidget(m_monitors);
    row->addWidget(m_resolutionPanel);
    // Only the operator's choice: activated is not raised by code.
    connect(m_resolutions, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (OnResolution)
            OnResolution(index);
    });
}

QPushButton* TMonitorStrip::MonitorButton(int number) const
{
    // Numbers are 1-based: with 3 buttons, 1 to 3 are valid, while 0 and 4 return null.
    if (number < 1 || number > static_cast<int>(m_buttons.size()))
        return nullptr;
    return m_buttons[static_cast<size_t>(number - 1)];
}

QPushButton* TMonitorStrip::GetOrCreateButton(int number)
{
    if (QPushButton* b = MonitorButton(number))
        return b;
    auto* b = new QPushButton(QString::number(number), m_monitors);
    b->setObjectName(QString("scGPCharGlyphButton_Monitor%1").arg(number));
    b->setProperty("tag", number);
    b->setFixedSize(31, 32);
    b->setFocusPolicy(Qt::NoFocus);
    // Each button captures its own number by value and reports it.
    connect(b, &QPushButton::clicked, this, [this, number] {
        if (OnMonitor)
            OnMonitor(number);
    });
    m_buttons.push_back(b);
    static_cast<QHBoxLayout*>(m_monitors->layout())->addWidget(b);
    return b;
}

void TMonitorStrip::SetMonitors(int count, int active)
{
    const qcmd::TMonitorStrip plan = qcmd::MonitorStripOf(count, active);
    // Buttons above the count go.
    while (static_cast<int>(m_buttons.size()) > plan.Buttons) {
        // Deleting a widget also takes it out of its layout.
        delete m_buttons.back();
        m_buttons.pop_back();
    }
    for (int i = 1; i <= plan.Buttons; ++i) {
        QPushButton* b = GetOrCreateButton(i);
        // ActiveNumber is compared with the 1-based button number.
        b->setStyleSheet(i == plan.ActiveNumber ? kActiveStyle : kInactiveStyle);
        b->setContentsMargins(2, 0, 2, 0);
        b->show();
    }
    if (m_monitors->width() != plan.PanelWidth)
        m_monitors->setFixedWidth(plan.PanelWidth);
}

void TMonitorStrip::SetResolutions(const std::vector<std::string>& captions)
{
    // The box is disabled while it is emptied and refilled.
    m_resolutions->setEnabled(false);
    m_resolutions->clear();
    for (const std::string& c : captions)
        m_resolutions->addItem(QString::fromStdString(c));
    m_resolutions->setEnabled(true);
    m_resolutionPanel->setVisible(!captions.empty());
}

void TMonitorStrip::SelectResolution(int index)
{
    // An out-of-range index, including -1, leaves the current selection alone.
    if (index < 0 || index >= m_resolutions->count())
        return;
    m_resolutions->setCurrentIndex(index);
    m_resolutionPanel->setFixedWidth(150);
}
