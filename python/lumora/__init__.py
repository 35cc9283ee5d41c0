"""The Omrel compiler."""
