/*
 * Gives the template and connection commands bodies that do nothing. Both confirm functions answer
 * false, so a caller that asks first gets a refusal, and the other calls return without touching
 * the element or a file.
 */
#include "laterPanels.h"

bool confirmDeleteTemplate(HELEMENT) { return false; }
bool confirmDeleteConnection(HELEMENT) { return false; }
void deleteTemplate(HELEMENT) {}
void deleteConnection(HELEMENT) {}
void editTemplateFile(HELEMENT, bool) {}
void copyTemplateFile(HELEMENT) {}
void editConnectionFile(HELEMENT) {}
void copyConnectionFile(HELEMENT) {}
void editConnectionCorrection(HELEMENT) {}
void removeTemplateFromTerminal(HELEMENT) {}
void onRemoveTemplateFile(HELEMENT) {}
void onRemoveConnectionFile(HELEMENT) {}
void newConnectionManually(HELEMENT) {}
void newTemplateFile() {}
void newConnectionFile() {}
void onTemplateMenuItem(HELEMENT) {}
void onConnectionMenuItem(HELEMENT) {}
void onScreenMenuItem(HELEMENT) {}
void addSourceTemplateToTerminal(HELEMENT) {}
