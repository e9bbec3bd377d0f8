// Installing the terminal system on a local ATA disk, and updating it there
// (items of the setup menu).
#pragma once

// Installs on a disk the user picks; returns to the menu when the user
// declines, or ends on the restart screen.
void setupOnHDD();
// Refreshes the system files of a disk that holds them; same ends.
void updateOnHDD();
