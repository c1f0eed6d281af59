// SPDX-License-Identifier: GPL-3.0-or-later
// The help and about texts, each shown in a message box over the dialog.
#pragma once

// What the program does and its keys.
void show_help();
// The program's version and those of the libraries it uses.
void show_about();
