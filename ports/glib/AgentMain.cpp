// calvento-agent: the notification agent (see NotificationAgentProgram.h).

#include "ports/glib/NotificationAgentProgram.h"

int main(int argc, char** argv) { return calvento::glib::runNotificationAgent({ argv + 1, argv + argc }); }
