#include "gui/central/tab_group.h"

#include <gtest/gtest.h>

#include <vector>

#include <QCommonStyle>
#include <QImage>
#include <QPainter>
#include <QStyleOptionTab>
#include <QTabBar>

#include "gui/shell/scene.h"
#include "gui/views/model/testing/display_test_application.h"

namespace tab_group_test {

// A base style that records the state of every element it is asked to draw.
class StateRecordingStyle : public QCommonStyle {
public:
    explicit StateRecordingStyle(std::vector<std::pair<QStyle::ControlElement, QStyle::State>>& drawn)
        : drawn_(drawn) {}
    void drawControl(ControlElement element, const QStyleOption* option, QPainter*,
                     const QWidget*) const override {
        drawn_.emplace_back(element, option->state);
    }

private:
    std::vector<std::pair<QStyle::ControlElement, QStyle::State>>& drawn_;
};

// Only the selected tab of an inactive group loses its enabled bit; other tabs, other elements and
// every tab of the active group go through unchanged.
TEST(TabStyle, DrawsTheSelectedTabOfAnInactiveGroupDisabled) {
    model_view_testing::displayApplication();
    Scene scene;
    TabGroup group(scene);
    std::vector<std::pair<QStyle::ControlElement, QStyle::State>> drawn;
    TabStyle style(&group, new StateRecordingStyle(drawn));
    const QStyle::State enabled = QStyle::State_Enabled;
    const QStyle::State selected = QStyle::State_Enabled | QStyle::State_Selected;
    const struct {
        bool active;
        QStyle::ControlElement element;
        bool tabOption;
        QStyle::State state, drawnState;
    } cases[] = {
        {false, QStyle::CE_TabBarTab, true, selected, QStyle::State_Selected},
        {false, QStyle::CE_TabBarTab, true, enabled, enabled},
        {true, QStyle::CE_TabBarTab, true, selected, selected},
        {false, QStyle::CE_TabBarTab, false, selected, selected},
        {false, QStyle::CE_PushButton, false, selected, selected},
    };
    QImage canvas(8, 8, QImage::Format_RGB32);
    QPainter painter(&canvas);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "active " << c.active << " element " << c.element << " tab option " << c.tabOption);
        group.setActive(c.active);
        drawn.clear();
        QStyleOptionTab tab;
        QStyleOption plain;
        QStyleOption& option = c.tabOption ? static_cast<QStyleOption&>(tab) : plain;
        option.state = c.state;
        style.drawControl(c.element, &option, &painter, nullptr);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].first, c.element);
        EXPECT_EQ(drawn[0].second, c.drawnState);
    }
}

// The group's own tab bar draws through a style that refers back to the group.
TEST(TabStyle, IsInstalledOnTheGroupsTabBar) {
    model_view_testing::displayApplication();
    Scene scene;
    TabGroup group(scene);
    EXPECT_FALSE(group.isActive());
    EXPECT_TRUE(group.tabsClosable());
    EXPECT_EQ(group.focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(group.contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_NE(qobject_cast<TabStyle*>(group.tabBar()->style()), nullptr);
}

}  // namespace tab_group_test
