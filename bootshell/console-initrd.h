// The setup entry at boot: the hint, the one-second Del window and the
// setup-password gate.
#pragma once

void initSetupEntry();
void drawSetupHint(bool show);
void clearSetupHint();
bool isDelKeyWerePressed();
void resetDelWait();
// stored: the verifier the terminal holds (empty: no password).  True lets
// the user into the setup menu.
bool checkSetupPassword(const char* stored);
