/*
 * Checks that the control client's records can be found by name in Qt's type system and come back
 * unchanged from a QVariant, the container Qt uses for values of any registered type.
 */
#include "network/control_client_meta_types.h"

#include <gtest/gtest.h>

#include <QVariant>

namespace control_client_meta_test {

TEST(ControlClientMetaTypes, TheRecordsTravelInVariantsUnderTheirNames) {
    control_client_meta::registerMetaTypes();
    // The second call checks that registering again does no harm.
    control_client_meta::registerMetaTypes();
    for (const char* name :
         {"ControlClient::BatchStatus", "ControlClient::BatchList", "ControlClient::NodeList",
          "ControlClient::TaskStatus", "ControlClient::BatchInfo", "ControlClient::NodeInfo"})
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;

    ControlClient::BatchStatus status;
    status.path = "p.lkx";
    // The second of two tasks is filled, so the copy must carry the nested list and its order, not
    // just the top-level members.
    status.tasks.resize(2);
    status.tasks[1].name = "BuildModel";
    status.tasks[1].timeLeft = 1.5;
    const QVariant variant = QVariant::fromValue(status);
    EXPECT_EQ(variant.metaType(), QMetaType::fromName("ControlClient::BatchStatus"));
    const auto back = variant.value<ControlClient::BatchStatus>();
    EXPECT_EQ(back.path, "p.lkx");
    ASSERT_EQ(back.tasks.size(), 2u);
    EXPECT_EQ(back.tasks[1].name, "BuildModel");
    EXPECT_EQ(back.tasks[1].timeLeft, 1.5);

    ControlClient::NodeList nodes(1);
    nodes[0].hostname = "10.0.0.2:5841";
    EXPECT_EQ(QVariant::fromValue(nodes).value<ControlClient::NodeList>()[0].hostname, "10.0.0.2:5841");
}

}  // namespace control_client_meta_test
