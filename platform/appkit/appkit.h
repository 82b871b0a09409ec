// The AppKit model in one include: views, windows and panels, events, screens, colours, the
// application and the workspace, with Foundation's notifications and the class runtime.
#pragma once

#include "platform/appkit/ns_application.h"
#include "platform/appkit/ns_color.h"
#include "platform/appkit/ns_control.h"
#include "platform/appkit/ns_event.h"
#include "platform/appkit/ns_key_equivalent.h"
#include "platform/appkit/ns_open_panel.h"
#include "platform/appkit/ns_scroll_view.h"
#include "platform/appkit/ns_screen.h"
#include "platform/appkit/ns_search_field.h"
#include "platform/appkit/ns_segmented_control.h"
#include "platform/appkit/ns_stack_view.h"
#include "platform/appkit/ns_table_view.h"
#include "platform/appkit/ns_view.h"
#include "platform/appkit/ns_window.h"
#include "platform/appkit/ns_workspace.h"
#include "platform/foundation/cocoa_autorelease.h"
#include "platform/foundation/cocoa_geometry.h"
#include "platform/foundation/cocoa_notification.h"
#include "platform/objc/objc.h"
