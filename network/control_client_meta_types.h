// The control client's records as Qt meta types, so that workers can hand them to the user
// interface thread through queued signals. The client itself stays free of Qt.
#pragma once

#include <QMetaType>

#include "network/control_client.h"

Q_DECLARE_METATYPE(ControlClient::TaskStatus)
Q_DECLARE_METATYPE(ControlClient::BatchStatus)
Q_DECLARE_METATYPE(ControlClient::BatchInfo)
Q_DECLARE_METATYPE(ControlClient::BatchList)
Q_DECLARE_METATYPE(ControlClient::NodeInfo)
Q_DECLARE_METATYPE(ControlClient::NodeList)

namespace control_client_meta {

// Registers the records under the names "ControlClient::BatchStatus", "ControlClient::BatchList"
// and "ControlClient::NodeList" (and their element types); safe to call more than once.
void registerMetaTypes();

}  // namespace control_client_meta
