// Comment extraction and attachment (being written).
