/*
 * Passes the command line to runMonitor and exits with its result.
 */
#include "monitor/monitor_app.h"

int main(int argc, char** argv) {
    return monitor::runMonitor(argc, argv);
}
