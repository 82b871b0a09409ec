// The whole CoreFoundation stand-in in one include.
#pragma once

#include "platform/corefoundation/cf_array.h"
#include "platform/corefoundation/cf_base.h"
#include "platform/corefoundation/cf_bundle.h"
#include "platform/corefoundation/cf_data.h"
#include "platform/corefoundation/cf_dictionary.h"
#include "platform/corefoundation/cf_error.h"
#include "platform/corefoundation/cf_number.h"
#include "platform/corefoundation/cf_property_list.h"
#include "platform/corefoundation/cf_string.h"
#include "platform/corefoundation/cf_url.h"
