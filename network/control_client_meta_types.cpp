/*
 * Registers the control client's records and lists with Qt under their full scoped names, so that
 * lookups by name, as queued signals may need for their arguments, find the types.
 */
#include "network/control_client_meta_types.h"

namespace control_client_meta {

void registerMetaTypes() {
    qRegisterMetaType<ControlClient::TaskStatus>("ControlClient::TaskStatus");
    qRegisterMetaType<ControlClient::BatchStatus>("ControlClient::BatchStatus");
    qRegisterMetaType<ControlClient::BatchInfo>("ControlClient::BatchInfo");
    qRegisterMetaType<ControlClient::BatchList>("ControlClient::BatchList");
    qRegisterMetaType<ControlClient::NodeInfo>("ControlClient::NodeInfo");
    qRegisterMetaType<ControlClient::NodeList>("ControlClient::NodeList");
}

}  // namespace control_client_meta
