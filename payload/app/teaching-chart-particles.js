/*
 * teaching-chart-particles.js — star dust on a canvas behind the page: drifting dots joined by fine
 * lines, drawn towards the pointer (and turned around it under the dark theme), with a halo, a ring
 * and, on a dark-theme press, a wave and sparks. One still frame when the user prefers reduced
 * motion; nothing is drawn while the page is hidden.
 * Publishes `ChartParticles`: the pure rules (counts, colours, canvas size, one frame's motion) and
 * `drawFrame`, which moves and draws one frame of a scene on a 2D context. Reads no other globals.
 * The page hands the canvas to a worker running this same script, which draws every frame off the
 * page's main thread; where a browser cannot, the page draws it and follows the board's window
 * event "chart-idle-build": while a build waits for an idle period, the dust asks for no frame
 * (the browser grants long idle periods only then).
 *
 * @example
 *   const scene = ChartParticles.createScene({ width: 1440, height: 900, dark: true });
 *   ChartParticles.drawFrame(context, scene, performance.now());
 */
(function dust(root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    ids: Object.freeze(['chartParticleCanvas']),
  });

  // ---------------------------------------------------------------------------------------------
  // Constants
  // ---------------------------------------------------------------------------------------------

  const MAX_PIXEL_RATIO = 1.6;
  const NARROW_WIDTH = 620;
  const WRAP_MARGIN = 12;
  const DAMPING = 0.992;
  const LINK_DISTANCE = 126;
  const POINTER_LINK_DISTANCE = 150;
  const GOLD_SHARE = 0.24;

  const COUNTS = Object.freeze({
    reducedMotion: 36, eyeCare: 38,
    dark: Object.freeze({ narrow: 64, max: 132, areaPerParticle: 10500 }),
    light: Object.freeze({ narrow: 40, max: 76, areaPerParticle: 21000 }),
  });

  const PULL = Object.freeze({
    dark: Object.freeze({ reach: 250, strength: 0.055, turn: 0.62 }),
    light: Object.freeze({ reach: 170, strength: 0.018, turn: 0 }),
  });

  // Colours as [r, g, b]; each is given its own alpha when drawn.
  const PALETTES = Object.freeze({
    light: Object.freeze({ dot: [78, 112, 150], gold: [160, 116, 54], line: [96, 126, 158] }),
    dark: Object.freeze({ dot: [204, 225, 248], gold: [231, 196, 126], line: [150, 185, 220] }),
    eyeCare: Object.freeze({ dot: [120, 108, 70], gold: [146, 105, 55], line: [132, 116, 80] }),
  });

  const WARM = 'rgba(231, 196, 126, ';
  const TEAL = 'rgba(118, 216, 194, ';

  const WAVE = Object.freeze({ radius: 6, growth: 4.5, fade: 0.028 });
  const SPARK = Object.freeze({ count: 20, minSpeed: 1, maxSpeed: 5.5, minRadius: 1, maxRadius: 2.6,
    damping: 0.96, fade: 0.026, goldShare: 0.5 });

  // ---------------------------------------------------------------------------------------------
  // Pure rules
  // ---------------------------------------------------------------------------------------------

  /**
   * particleCount({width, height, dark, eyeCare, reducedMotion}): number — how many particles a
   * window of width × height CSS px gets under the given settings (reduced motion wins, then eye care).
   */
  function particleCount({ width, height, dark, eyeCare, reducedMotion }) {
    if (reducedMotion) return COUNTS.reducedMotion;
    if (eyeCare) return COUNTS.eyeCare;
    const rule = dark ? COUNTS.dark : COUNTS.light;
    if (width < NARROW_WIDTH) return rule.narrow;
    return Math.min(rule.max, Math.floor((width * height) / rule.areaPerParticle));
  }

  /** palette({dark, eyeCare}): {dot, gold, line} — eye care wins over the dark theme. */
  function palette({ dark, eyeCare }) {
    if (eyeCare) return PALETTES.eyeCare;
    return dark ? PALETTES.dark : PALETTES.light;
  }

  /** canvasSize(width, height, deviceRatio): {width, height, ratio} — backing pixels, ratio capped at 1.6. */
  function canvasSize(width, height, deviceRatio) {
    const ratio = Math.min(MAX_PIXEL_RATIO, deviceRatio > 0 ? deviceRatio : 1);
    return { width: Math.floor(width * ratio), height: Math.floor(height * ratio), ratio };
  }

  const between = (random, low, high) => low + random() * (high - low);

  /** makeParticles(count, width, height, random?): particle[] — random places, slow drift, 24 % gold. */
  function makeParticles(count, width, height, random = Math.random) {
    return Array.from({ length: count }, () => ({
      x: random() * width,
      y: random() * height,
      vx: between(random, -0.1, 0.1),
      vy: between(random, -0.1, 0.1),
      r: between(random, 0.55, 2.05),
      phase: random() * Math.PI * 2,
      gold: random() < GOLD_SHARE,
    }));
  }

  /**
   * createScene({width, height, dark, eyeCare, reducedMotion, random?}): scene — the particles of a
   * window and its settings, no waves or sparks, pointer outside.
   */
  function createScene(options) {
    const count = particleCount(options);
    return {
      width: options.width, height: options.height, dark: !!options.dark, eyeCare: !!options.eyeCare,
      particles: makeParticles(count, options.width, options.height, options.random),
      waves: [], sparks: [], pointer: { inside: false, x: 0, y: 0 },
    };
  }

  /** pullTowards(particle, pointer, dark): the pointer's pull (and, dark, its turn) on the velocity. */
  function pullTowards(particle, pointer, dark) {
    const rule = dark ? PULL.dark : PULL.light;
    const dx = pointer.x - particle.x;
    const dy = pointer.y - particle.y;
    const distance = Math.hypot(dx, dy);
    if (distance >= rule.reach || distance === 0) return;
    const force = (1 - distance / rule.reach) * rule.strength;
    const ux = dx / distance;
    const uy = dy / distance;
    particle.vx += ux * force - uy * force * rule.turn;
    particle.vy += uy * force + ux * force * rule.turn;
  }

  function wrap(value, size) {
    if (value < -WRAP_MARGIN) return size + WRAP_MARGIN;
    if (value > size + WRAP_MARGIN) return -WRAP_MARGIN;
    return value;
  }

  /** moveParticle(particle, width, height): one frame's drift, wrapping round the window, damped. */
  function moveParticle(particle, width, height) {
    particle.x = wrap(particle.x + particle.vx, width);
    particle.y = wrap(particle.y + particle.vy, height);
    particle.vx *= DAMPING;
    particle.vy *= DAMPING;
  }

  /** dotOpacity(timeMs, phase): number — the particle's pulsing opacity, about 0.18 to 0.66. */
  function dotOpacity(timeMs, phase) {
    const pulse = 0.48 + 0.52 * Math.sin(timeMs * 0.0009 + phase);
    return 0.2 + 0.46 * pulse;
  }

  /** pressBurst(x, y, random?): {wave, sparks} — what a dark-theme press adds at the press point. */
  function pressBurst(x, y, random = Math.random) {
    const sparks = Array.from({ length: SPARK.count }, () => {
      const angle = random() * Math.PI * 2;
      const speed = between(random, SPARK.minSpeed, SPARK.maxSpeed);
      return { x, y, vx: Math.cos(angle) * speed, vy: Math.sin(angle) * speed,
        r: between(random, SPARK.minRadius, SPARK.maxRadius), life: 1, gold: random() < SPARK.goldShare };
    });
    return { wave: { x, y, radius: WAVE.radius, growth: WAVE.growth, life: 1 }, sparks };
  }

  /** ageEffects(scene): one frame of growth, motion and fading; spent waves and sparks are dropped. */
  function ageEffects(scene) {
    for (const wave of scene.waves) {
      wave.radius += wave.growth;
      wave.life -= WAVE.fade;
    }
    for (const spark of scene.sparks) {
      spark.x += spark.vx;
      spark.y += spark.vy;
      spark.vx *= SPARK.damping;
      spark.vy *= SPARK.damping;
      spark.life -= SPARK.fade;
    }
    scene.waves = scene.waves.filter((wave) => wave.life > 0);
    scene.sparks = scene.sparks.filter((spark) => spark.life > 0);
  }

  // ---------------------------------------------------------------------------------------------
  // Drawing one frame
  // ---------------------------------------------------------------------------------------------

  const rgba = (rgb, alpha) => `rgba(${rgb[0]}, ${rgb[1]}, ${rgb[2]}, ${alpha})`;

  function drawParticles(ctx, scene, timeMs, colours) {
    const { pointer, width, height } = scene;
    const gold = rgba(colours.gold, 0.9);
    const dot = rgba(colours.dot, 0.78);
    for (const particle of scene.particles) {
      if (pointer.inside) pullTowards(particle, pointer, scene.dark);
      moveParticle(particle, width, height);
      ctx.globalAlpha = dotOpacity(timeMs, particle.phase);
      ctx.fillStyle = particle.gold ? gold : dot;
      ctx.beginPath();
      ctx.arc(particle.x, particle.y, particle.r, 0, Math.PI * 2);
      ctx.fill();
    }
  }

  function drawLinks(ctx, particles, colours) {
    const limit = LINK_DISTANCE * LINK_DISTANCE;
    ctx.globalAlpha = 0.42;
    ctx.strokeStyle = rgba(colours.line, 0.3);
    ctx.lineWidth = 0.55;
    ctx.beginPath();
    for (let i = 0; i < particles.length; i += 1) {
      const a = particles[i];
      for (let j = i + 1; j < particles.length; j += 1) {
        const b = particles[j];
        const dx = a.x - b.x;
        const dy = a.y - b.y;
        if (dx * dx + dy * dy < limit) {
          ctx.moveTo(a.x, a.y);
          ctx.lineTo(b.x, b.y);
        }
      }
    }
    ctx.stroke();
  }

  function drawPointerLinks(ctx, scene, colours) {
    const { pointer } = scene;
    const limit = POINTER_LINK_DISTANCE * POINTER_LINK_DISTANCE;
    ctx.globalAlpha = 0.48;
    ctx.strokeStyle = rgba(colours.gold, 0.48);
    ctx.lineWidth = 0.6;
    ctx.beginPath();
    for (const particle of scene.particles) {
      const dx = particle.x - pointer.x;
      const dy = particle.y - pointer.y;
      if (dx * dx + dy * dy < limit) {
        ctx.moveTo(particle.x, particle.y);
        ctx.lineTo(pointer.x, pointer.y);
      }
    }
    ctx.stroke();
  }

  function drawHalo(ctx, pointer, timeMs) {
    const halo = ctx.createRadialGradient(pointer.x, pointer.y, 0, pointer.x, pointer.y, 150);
    halo.addColorStop(0, `${WARM}0.10)`);
    halo.addColorStop(0.55, `${TEAL}0.035)`);
    halo.addColorStop(1, `${TEAL}0)`);
    ctx.globalAlpha = 1;
    ctx.fillStyle = halo;
    ctx.beginPath();
    ctx.arc(pointer.x, pointer.y, 150, 0, Math.PI * 2);
    ctx.fill();
    ctx.globalAlpha = 0.8;
    ctx.strokeStyle = `${WARM}0.24)`;
    ctx.lineWidth = 0.7;
    ctx.beginPath();
    ctx.arc(pointer.x, pointer.y, 56 + 6 * Math.sin(timeMs * 0.005), 0, Math.PI * 2);
    ctx.stroke();
  }

  function drawEffects(ctx, scene) {
    ctx.lineWidth = 1;
    ctx.strokeStyle = `${WARM}0.7)`;
    for (const wave of scene.waves) {
      ctx.globalAlpha = wave.life;
      ctx.beginPath();
      ctx.arc(wave.x, wave.y, wave.radius, 0, Math.PI * 2);
      ctx.stroke();
    }
    for (const spark of scene.sparks) {
      ctx.globalAlpha = spark.life;
      ctx.fillStyle = spark.gold ? `${WARM}0.9)` : `${TEAL}0.8)`;
      ctx.beginPath();
      ctx.arc(spark.x, spark.y, spark.r, 0, Math.PI * 2);
      ctx.fill();
    }
  }

  /**
   * drawFrame(ctx: CanvasRenderingContext2D, scene, timeMs: number): moves the scene by one frame
   * and draws it in window units (the caller sets the pixel-ratio transform).
   */
  function drawFrame(ctx, scene, timeMs) {
    const colours = palette(scene);
    ctx.clearRect(0, 0, scene.width, scene.height);
    drawParticles(ctx, scene, timeMs, colours);
    drawLinks(ctx, scene.particles, colours);
    if (scene.pointer.inside) {
      drawPointerLinks(ctx, scene, colours);
      if (scene.dark) drawHalo(ctx, scene.pointer, timeMs);
    }
    ageEffects(scene);
    drawEffects(ctx, scene);
    ctx.globalAlpha = 1;
  }

  // ---------------------------------------------------------------------------------------------
  // Animation
  // ---------------------------------------------------------------------------------------------

  /**
   * animate(canvas, host, onParticles(count)): tell(message) — draws the dust on canvas (the page's
   * canvas or a worker's OffscreenCanvas) with host's animation frames. Every message carries the
   * page's view {width, height, deviceRatio, dark, eyeCare, reducedMotion, running}; its kind says
   * what happened: "rebuild" (start, resize, a motion preference), "settings" (the root's theme or
   * eye care), "running" (shown, hidden or held), "pointer" {inside, x, y}, "press" {x, y}.
   */
  function animate(canvas, host, onParticles) {
    const ctx = canvas.getContext('2d');
    let view = null;
    let scene = null;
    let frame = 0;
    // Under reduced motion: whether the canvas shows the still frame of the current scene and settings.
    let stillShown = false;

    function rebuild() {
      const size = canvasSize(view.width, view.height, view.deviceRatio);
      canvas.width = size.width;
      canvas.height = size.height;
      ctx.setTransform(size.ratio, 0, 0, size.ratio, 0, 0);
      const pointer = scene ? scene.pointer : undefined;
      scene = createScene(view);
      if (pointer) scene.pointer = pointer;
      onParticles(scene.particles.length);
    }

    function tick(time) {
      frame = 0;
      drawFrame(ctx, scene, time);
      frame = host.requestAnimationFrame(tick);
    }

    function stop() {
      if (frame) host.cancelAnimationFrame(frame);
      frame = 0;
    }

    // Nothing is drawn while the page is hidden; under reduced motion one still frame per change.
    function run() {
      if (!view.running || view.reducedMotion) stop();
      if (!view.running) return;
      if (!view.reducedMotion) {
        if (!frame) frame = host.requestAnimationFrame(tick);
      } else if (!stillShown) {
        drawFrame(ctx, scene, host.performance.now());
        stillShown = true;
      }
    }

    const handlers = {
      rebuild() {
        rebuild();
        stillShown = false;
        run();
      },
      settings() {
        scene.eyeCare = view.eyeCare;
        if (scene.dark !== view.dark) rebuild();
        stillShown = false;
        run();
      },
      running: run,
      pointer(message) {
        scene.pointer = message.inside ? { inside: true, x: message.x, y: message.y } : { ...scene.pointer, inside: false };
      },
      press(message) {
        if (!scene.dark || view.reducedMotion) return;
        const burst = pressBurst(message.x, message.y);
        scene.waves.push(burst.wave);
        scene.sparks.push(...burst.sparks);
      },
    };

    return function tell(message) {
      view = message.view;
      if (!scene) rebuild();
      handlers[message.kind](message);
    };
  }

  // ---------------------------------------------------------------------------------------------
  // Worker
  // ---------------------------------------------------------------------------------------------

  // Run as a worker, this script animates the canvas its first message hands over and reports the
  // particle count back; every later message goes to the animation.
  function serveWorker() {
    let tell = null;
    root.addEventListener('message', (event) => {
      if (!tell) tell = animate(event.data.canvas, root, (particles) => root.postMessage({ particles }));
      else tell(event.data);
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Page
  // ---------------------------------------------------------------------------------------------

  const doc = root.document;

  /**
   * inWorker(canvas, onParticles): tell(message) | null — the dust drawn by a worker running this
   * script, so its frames and their hand-off to the screen take none of the page's main thread;
   * null where the browser cannot hand a canvas to a worker.
   */
  function inWorker(canvas, onParticles) {
    if (typeof canvas.transferControlToOffscreen !== 'function' || typeof root.Worker !== 'function') return null;
    let worker = null;
    try {
      const url = root.URL.createObjectURL(new root.Blob([`(${dust})(self);`], { type: 'text/javascript' }));
      worker = new root.Worker(url);
      // A worker that speaks has loaded its script.
      worker.addEventListener('message', () => root.URL.revokeObjectURL(url), { once: true });
      worker.addEventListener('message', (event) => onParticles(event.data.particles));
      const offscreen = canvas.transferControlToOffscreen();
      worker.postMessage({ canvas: offscreen }, [offscreen]);
    } catch (error) {
      if (worker) worker.terminate();
      return null;
    }
    return (message) => worker.postMessage(message);
  }

  function start() {
    const canvas = doc.getElementById('chartParticleCanvas');
    if (!canvas || typeof canvas.getContext !== 'function') return;
    const rootElement = doc.documentElement;
    const motionQuery = root.matchMedia ? root.matchMedia('(prefers-reduced-motion: reduce)') : null;
    const showCount = (count) => { canvas.dataset.particles = String(count); };
    const offPage = inWorker(canvas, showCount);
    if (!offPage && !canvas.getContext('2d')) return;
    const tell = offPage || animate(canvas, root, showCount);
    // Drawn on the page, the dust's frames leave idle periods too short for a board build: it holds
    // them while the board says one waits (window event "chart-idle-build").
    let held = false;

    const view = () => ({
      width: root.innerWidth, height: root.innerHeight, deviceRatio: root.devicePixelRatio,
      dark: rootElement.getAttribute('data-theme') === 'dark', eyeCare: rootElement.classList.contains('eye-care'),
      reducedMotion: !!(motionQuery && motionQuery.matches), running: doc.visibilityState !== 'hidden' && !held,
    });
    const send = (kind, details) => tell({ kind, view: view(), ...details });

    send('rebuild');
    root.addEventListener('resize', () => send('rebuild'));
    doc.addEventListener('visibilitychange', () => send('running'));
    if (motionQuery && typeof motionQuery.addEventListener === 'function') motionQuery.addEventListener('change', () => send('rebuild'));
    if (typeof root.MutationObserver === 'function') {
      new root.MutationObserver(() => send('settings'))
        .observe(rootElement, { attributes: true, attributeFilter: ['data-theme', 'class', 'style'] });
    }
    if (!offPage) {
      root.addEventListener('chart-idle-build', (event) => {
        held = !!(event.detail && event.detail.waiting);
        send('running');
      });
    }
    root.addEventListener('pointermove', (event) => send('pointer', { inside: true, x: event.clientX, y: event.clientY }),
      { passive: true });
    doc.addEventListener('pointerout', (event) => {
      if (!event.relatedTarget) send('pointer', { inside: false });
    });
    root.addEventListener('pointerdown', (event) => send('press', { x: event.clientX, y: event.clientY }), { passive: true });
  }

  const api = Object.freeze({
    PALETTES, particleCount, palette, canvasSize, makeParticles, createScene,
    pullTowards, moveParticle, dotOpacity, pressBurst, ageEffects, drawFrame,
  });
  root.ChartParticles = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  if (doc) start();
  else if (typeof root.WorkerGlobalScope === 'function' && root instanceof root.WorkerGlobalScope) serveWorker();
})(globalThis);
