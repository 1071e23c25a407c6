"""VelMorra: prepared scattering-amplitude artifacts and their native evaluation."""
