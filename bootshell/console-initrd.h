// The setup entry at boot: the hint, the one-second Del window and the
// setup-password gate, which also guards the root shells of the console.
#pragma once

void initSetupEntry();
void drawSetupHint(bool show);
void clearSetupHint();
bool isDelKeyWerePressed();
void resetDelWait();
// stored: the verifier the terminal holds (empty: no password).  True lets
// the user into the setup menu.
bool checkSetupPassword(const char* stored);

// The boot shell's lock of the root shells (g_shellGate, console.h), in
// force from the program's start: open while the DHCP record holds no
// setup-password verifier; otherwise, asked, the setup password is typed in
// the masked entry (a broken verifier keeps the shells locked).
bool setupShellGate(bool ask);
