// Encoding profiles and presets.
