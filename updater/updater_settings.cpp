// The process-wide settings of the updater and their reset.
#include "updater_settings.h"

#include <cstdio>

UpdtSettings g_updtSettings;

void UPDTResetSettings()
{
    g_updtSettings = UpdtSettings{};
    snprintf(g_updtSettings.langCode, sizeof(g_updtSettings.langCode), "%s", "enu");
    snprintf(g_updtSettings.volumePath, sizeof(g_updtSettings.volumePath), "%s", "/volume1");
}
