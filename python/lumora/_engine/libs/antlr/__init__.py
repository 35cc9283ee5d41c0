"""Where the native parser module is placed."""
