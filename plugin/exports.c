/* The plugin module's own translation unit: the entry points live in the core library, which
 * is linked in whole; this file only gives the module target a source. */
typedef int korvatune_plugin_module;
