// The calvento program: see ports/gtk/Program.h.

#include "platform/notifications/PermissionsCommand.h"
#include "ports/glib/NotificationAgentProgram.h"
#include "ports/gtk/Program.h"

#include <iostream>
#include <string_view>

int main(int argc, char** argv)
{
    // `calvento permissions ...` only touches the stored settings: no GTK.
    if (argc >= 2 && std::string_view(argv[1]) == "permissions") {
        int status = calvento::platform::runPermissionsCommand({ argv + 2, argv + argc }, std::cout, std::cerr);
        // A running notification agent honours the decision at once.
        if (status == 0)
            calvento::glib::tellNotificationAgentSettingsChanged();
        return status;
    }
    return calvento::gtk::runProgram(argc, argv);
}
