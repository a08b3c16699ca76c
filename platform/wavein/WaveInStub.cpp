// placeholder until the wave-input layer lands
