// SPDX-License-Identifier: GPL-3.0-or-later
#include "encodings.h"

#include <sndfile.h>

bool lossy_encoding(int subformat)
{
    // The whole value is compared, so the caller passes the encoding part alone; with container
    // bits still set it would match no case.
    switch (subformat) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}

// `form` is set only when the result is true; for an unknown encoding it keeps the caller's value,
// so check the result first.
bool held_form(int subformat, value_form &form)
{
    switch (subformat) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16: form = form_int16; return true;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    // 20-bit ALAC has no form of its own and takes the next wider one, which loses no bits.
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24: form = form_int24; return true;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32: form = form_int32; return true;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    // Each encoding lossy_encoding accepts is listed here too, so a new one belongs in both
    // switches.
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: form = form_float; return true;
    default: return false;
    }
}
