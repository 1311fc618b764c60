#include "settings/transfer_settings.h"

TransferSettings& CurrentTransferSettings()
{
    static TransferSettings settings;
    return settings;
}
