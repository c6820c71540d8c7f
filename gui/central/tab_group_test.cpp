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

struct DrawnElement {
    QStyle::ControlElement element;
    QStyle::State state;
    QPalette::ColorGroup colours;
};

// A base style that records the state and palette group of every element it is asked to draw.
class StateRecordingStyle : public QCommonStyle {
public:
    explicit StateRecordingStyle(std::vector<DrawnElement>& drawn) : drawn_(drawn) {}
    void drawControl(ControlElement element, const QStyleOption* option, QPainter*,
                     const QWidget*) const override {
        drawn_.push_back({element, option->state, option->palette.currentColorGroup()});
    }

private:
    std::vector<DrawnElement>& drawn_;
};

// Only the selected tab of an inactive group is drawn disabled (state and text colours); other tabs,
// other elements and every tab of the active group go through unchanged.
TEST(TabStyle, DrawsTheSelectedTabOfAnInactiveGroupDisabled) {
    model_view_testing::displayApplication();
    Scene scene;
    TabGroup group(scene);
    std::vector<DrawnElement> drawn;
    TabStyle style(&group, new StateRecordingStyle(drawn));
    const QStyle::State enabled = QStyle::State_Enabled;
    const QStyle::State selected = QStyle::State_Enabled | QStyle::State_Selected;
    const struct {
        bool active;
        QStyle::ControlElement element;
        bool tabOption;
        QStyle::State state, drawnState;
        QPalette::ColorGroup drawnColours;
    } cases[] = {
        {false, QStyle::CE_TabBarTab, true, selected, QStyle::State_Selected, QPalette::Disabled},
        {false, QStyle::CE_TabBarTab, true, enabled, enabled, QPalette::Active},
        {true, QStyle::CE_TabBarTab, true, selected, selected, QPalette::Active},
        {false, QStyle::CE_TabBarTab, false, selected, selected, QPalette::Active},
        {false, QStyle::CE_PushButton, false, selected, selected, QPalette::Active},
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
        option.palette.setCurrentColorGroup(QPalette::Active);
        style.drawControl(c.element, &option, &painter, nullptr);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].element, c.element);
        EXPECT_EQ(drawn[0].state, c.drawnState);
        EXPECT_EQ(drawn[0].colours, c.drawnColours);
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
