/*
 * Chart engine: turns twelve quick digits and a sex into the Zi Wei chart model the page works on
 * (twelve palaces with stems, roles and stars, body and cause palaces, ten decades of ten years),
 * with the birth, flying and self transformations of the ten-stem table below and a plain-text
 * report; beside the model, the period stars of a period's pillar, the small limit of an age and
 * the four twelve-spirit cycles of a chart. Star placement, palace stems, bureau and calendar come
 * from the iztro library; this module only reorganises that result and adds its own period
 * arithmetic. Stateless.
 *
 * Publishes `ChartAnalysisCore`. Reads the global `iztro` at call time; outside a page it loads
 * "iztro.min.js" from its own folder or the folder above.
 *
 * As the first of the page's own scripts it also owns the rules and helpers every later script
 * shares instead of writing again: the stem, branch and role tables, the supported years, the
 * double hour, two-digit padding, markup escaping, the error of pure modules and the library
 * lookup outside a page.
 *
 * @example
 *   const model = ChartAnalysisCore.getChartAnalysisModel('199001011230', '男');
 *   model.decades[0].years[0].summary;  // e.g. '1994年(5岁/甲戌)·流命在戌:叠本财/大命'
 */
(function (root) {
  'use strict';

  // What this script takes from the page: globals of scripts loaded before it, and the element
  // ids of the page it reads, moves or fills. tests/build checks both against the pages.
  const PAGE_NEEDS = Object.freeze({
    globals: Object.freeze(['iztro']),
  });

  // ---- Constants ------------------------------------------------------------------------------

  const PALACE_COUNT = 12;
  const DECADE_COUNT = 10;
  const YEARS_PER_DECADE = 10;
  const MIN_YEAR = 1900;
  const MAX_YEAR = 2100;

  const BRANCHES = Object.freeze(['子', '丑', '寅', '卯', '辰', '巳', '午', '未', '申', '酉', '戌', '亥']);
  const ROLES = Object.freeze(['命宫', '兄弟', '夫妻', '子女', '财帛', '疾厄', '迁移', '交友', '官禄', '田宅',
    '福德', '父母']);
  const STEMS = Object.freeze(['甲', '乙', '丙', '丁', '戊', '己', '庚', '辛', '壬', '癸']);
  const YANG_STEMS = Object.freeze(['甲', '丙', '戊', '庚', '壬']);
  const BUREAU_NUMBERS = Object.freeze({ 二: 2, 三: 3, 四: 4, 五: 5, 六: 6 });
  const ROLE_SHORT = Object.freeze({
    命宫: '命', 兄弟: '兄', 夫妻: '夫', 子女: '子', 财帛: '财', 疾厄: '疾', 迁移: '迁', 交友: '友', 奴仆: '友',
    官禄: '官', 田宅: '田', 福德: '福', 父母: '父',
  });
  // The library names 交友 仆役; older texts write 奴仆 and 事业.
  const ROLE_SYNONYMS = Object.freeze({ 仆役: '交友', 奴仆: '交友', 事业: '官禄' });
  // 命主 by the branch of the natal life palace, 身主 by the birth year's branch, in branch order.
  const LIFE_MASTER = Object.freeze(['贪狼', '巨门', '禄存', '文曲', '廉贞', '武曲', '破军', '武曲', '廉贞', '文曲', '禄存', '巨门']);
  const BODY_MASTER = Object.freeze(['火星', '天相', '天梁', '天同', '文昌', '天机', '铃星', '天相', '天梁', '天同', '文昌', '天机']);

  const TYPES = Object.freeze(['禄', '权', '科', '忌']);
  const TYPE_CODE = Object.freeze({ 禄: 'A', 权: 'B', 科: 'C', 忌: 'D' });
  // Read as printed, variants included (壬 科 左辅, 戊 科 右弼, 庚 太阳 武曲 太阴 天同); the library's
  // own transformation marks follow other tables and are never read.
  const SIHUA = Object.freeze({
    甲: Object.freeze(['廉贞', '破军', '武曲', '太阳']),
    乙: Object.freeze(['天机', '天梁', '紫微', '太阴']),
    丙: Object.freeze(['天同', '天机', '文昌', '廉贞']),
    丁: Object.freeze(['太阴', '天同', '天机', '巨门']),
    戊: Object.freeze(['贪狼', '太阴', '右弼', '天机']),
    己: Object.freeze(['武曲', '贪狼', '天梁', '文曲']),
    庚: Object.freeze(['太阳', '武曲', '太阴', '天同']),
    辛: Object.freeze(['巨门', '太阳', '文曲', '文昌']),
    壬: Object.freeze(['天梁', '紫微', '左辅', '武曲']),
    癸: Object.freeze(['破军', '巨门', '太阴', '贪狼']),
  });

  // Period stars (流曜) of a period's stem and branch. 禄存 by stem (擎羊 one palace on, 陀罗 one
  // back); 天魁 and 天钺, 文昌 and 文曲 by stem; 天马 by the branch's triad; 红鸾 counts back from
  // 卯 by the branch and 天喜 faces it. Names carry the scope's prefix (运禄, 流羊, 月魁, 日马, 时喜).
  const LUCUN_BRANCH = Object.freeze({ 甲: 2, 乙: 3, 丙: 5, 丁: 6, 戊: 5, 己: 6, 庚: 8, 辛: 9, 壬: 11, 癸: 0 });
  const KUI_YUE_BRANCHES = Object.freeze({
    甲: [1, 7], 乙: [0, 8], 丙: [11, 9], 丁: [11, 9], 戊: [1, 7], 己: [0, 8], 庚: [1, 7], 辛: [6, 2], 壬: [3, 5], 癸: [3, 5],
  });
  const CHANG_QU_BRANCHES = Object.freeze({
    甲: [5, 9], 乙: [6, 8], 丙: [8, 6], 丁: [9, 5], 戊: [8, 6], 己: [9, 5], 庚: [11, 3], 辛: [0, 2], 壬: [2, 0], 癸: [3, 11],
  });
  const HONGLUAN_ORIGIN = 3;
  const PERIOD_STAR_PREFIX = Object.freeze({ decade: '运', year: '流', month: '月', day: '日', hour: '时' });
  // Each star and the character that stands for it after the prefix.
  const PERIOD_STAR_NAMES = Object.freeze([['禄存', '禄'], ['擎羊', '羊'], ['陀罗', '陀'], ['天魁', '魁'], ['天钺', '钺'],
    ['文昌', '昌'], ['文曲', '曲'], ['天马', '马'], ['红鸾', '鸾'], ['天喜', '喜']]);
  // A branch's triad is its index mod 4: 申子辰 0, 巳酉丑 1, 寅午戌 2, 亥卯未 3.
  const TIANMA_BY_TRIAD = Object.freeze([2, 11, 8, 5]);
  const MINOR_LIMIT_START_BY_TRIAD = Object.freeze([10, 7, 4, 1]);
  const JIANGXING_BY_TRIAD = Object.freeze([0, 9, 6, 3]);

  // The four twelve-spirit cycles, each from its first palace: 长生 from the bureau's palace and
  // 博士 from the birth stem's 禄存, both in the decades' direction; 岁前 from the birth year's branch
  // and 将前 from its triad's 将星, both always forward.
  const SPIRIT_CYCLES = Object.freeze({
    changsheng: Object.freeze(['长生', '沐浴', '冠带', '临官', '帝旺', '衰', '病', '死', '墓', '绝', '胎', '养']),
    boshi: Object.freeze(['博士', '力士', '青龙', '小耗', '将军', '奏书', '飞廉', '喜神', '病符', '大耗', '伏兵', '官府']),
    suiqian: Object.freeze(['岁建', '晦气', '丧门', '贯索', '官符', '小耗', '大耗', '龙德', '白虎', '天德', '吊客', '病符']),
    jiangqian: Object.freeze(['将星', '攀鞍', '岁驿', '息神', '华盖', '劫煞', '灾煞', '天煞', '指背', '咸池', '月煞', '亡神']),
  });
  const CHANGSHENG_BRANCH_BY_BUREAU = Object.freeze({ 2: 8, 3: 11, 4: 5, 5: 8, 6: 2 });

  const STAR_GROUPS = Object.freeze([
    ['majorStars', '主星'], ['minorStars', '辅星'], ['adjectiveStars', '杂曜'],
  ]);
  const TRANSPOSITION_FORMULA = '流年宫位地支索引 = (yearLife - roleIndex + 12) % 12; ' +
    '地支宫位的流年宫职 = (yearLife - branchIndex + 12) % 12';
  const LIBRARY_FILE = 'iztro.min.js';

  const MESSAGES = Object.freeze({
    load: '无法加载 iztro 排盘引擎，请确保 iztro.min.js 路径有效。',
    digits: '无法解析快捷数字: ',
    palaceIndex: '宫位序号须为整数。',
    hour: '小时须为 0—23 的整数。',
  });
  const MARKUP_ESCAPES = Object.freeze({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' });

  // ---- Small helpers --------------------------------------------------------------------------

  /**
   * fail(message: string, kind: 'type'|'range'|'load', detail?: any): Error — the error a pure
   * module throws: the user-facing message, its kind on `kind`, developer detail (when given) on
   * `detail`, never in the message.
   */
  function fail(message, kind, detail) {
    const error = new Error(message);
    error.kind = kind;
    if (detail !== undefined) error.detail = detail;
    return error;
  }

  /**
   * fixIndex(i: integer): integer 0..11 — wraps any integer, negatives included, onto the twelve
   * palaces; anything else (1.5, NaN, true, "3") fails with the range kind instead of giving an
   * index no palace has.
   */
  function fixIndex(index) {
    if (!Number.isInteger(index)) throw fail(MESSAGES.palaceIndex, 'range');
    return ((index % PALACE_COUNT) + PALACE_COUNT) % PALACE_COUNT;
  }

  const nonNegativeMod = (value, modulus) => ((value % modulus) + modulus) % modulus;

  /** pad2(value: number|string): string — at least two characters, zero-filled on the left (7 → "07"). */
  const pad2 = (value) => String(value).padStart(2, '0');

  /**
   * escapeHtml(value: any): string — text for markup, with & < > " ' written as character
   * references (' as &#39;); numbers and booleans are written out first, anything else gives "".
   */
  function escapeHtml(value) {
    const text = typeof value === 'string' ? value
      : typeof value === 'number' || typeof value === 'boolean' ? String(value) : '';
    return text.replace(/[&<>"']/g, (character) => MARKUP_ESCAPES[character]);
  }

  /**
   * hourIndex(hour: integer 0..23): integer 0..11 — the double hour (时辰) of a clock hour,
   * ⌊(hour + 1) / 2⌋ mod 12 over `BRANCHES`: 23:00–00:59 is 子 (0, on the same date), 01:00–02:59
   * 丑 (1), 21:00–22:59 亥 (11). Anything but a whole hour of the day fails with the range kind.
   */
  function hourIndex(hour) {
    if (!Number.isInteger(hour) || hour < 0 || hour > 23) throw fail(MESSAGES.hour, 'range');
    return Math.floor((hour + 1) / 2) % PALACE_COUNT;
  }

  /** hourName(index: integer): string — the double hour's name, its branch followed by 时 (0 → 子时). */
  function hourName(index) {
    return `${BRANCHES[fixIndex(index)]}时`;
  }

  /** roleIndex(name: string): integer -1..11 — role index of a role name or synonym, -1 when unknown. */
  function roleIndex(name) {
    return ROLES.indexOf(ROLE_SYNONYMS[name] || name);
  }

  /**
   * formatPalaceName(role: string): string — the role as a palace name (兄弟 → 兄弟宫, 命宫 stays);
   * "" for an empty name and for anything that is not a text (a palace index 13 is no role name).
   */
  function formatPalaceName(role) {
    if (typeof role !== 'string' || !role) return '';
    return role.endsWith('宫') ? role : `${role}宫`;
  }

  /**
   * calcYearStemBranch(year: integer): string — stem-branch of a year (1984 → 甲子), also of its
   * decimal text ("1984"); "" for 0, empty and anything that is not a whole year (true, 1.5, "0x7c0").
   */
  function calcYearStemBranch(year) {
    const value = typeof year === 'string' && /^-?\d+$/.test(year) ? Number(year) : year;
    if (!Number.isInteger(value) || value === 0) return '';
    return STEMS[nonNegativeMod(value - 4, 10)] + BRANCHES[nonNegativeMod(value - 4, 12)];
  }

  const shortRole = (role) => ROLE_SHORT[role] || role;

  // Yang men and yin women run forward; the decades, 长生 and 博士 all follow this.
  const runsForward = (gender, birthStem) => (gender === '男') === YANG_STEMS.includes(birthStem);

  // ---- Quick digits ---------------------------------------------------------------------------

  /**
   * parseQuickBirthInput(text: string): {date, time, hour, minute} | null
   * Reads YYYYMMDD[HH[MM]] from the digits of the text (other characters dropped); 12:00 when no
   * hour is given, minute 00 when only the hour is. The day is not checked against the month.
   */
  function parseQuickBirthInput(text) {
    if (text === undefined || text === null || text === '') return null;
    const digits = String(text).trim().replace(/\D/g, '');
    if (digits.length < 8) return null;
    const year = Number(digits.slice(0, 4));
    const month = Number(digits.slice(4, 6));
    const day = Number(digits.slice(6, 8));
    if (year < MIN_YEAR || year > MAX_YEAR || month < 1 || month > 12 || day < 1 || day > 31) return null;
    let hour = 12;
    let minute = 0;
    if (digits.length >= 10) hour = Number(digits.slice(8, 10));
    if (digits.length >= 12) minute = Number(digits.slice(10, 12));
    if (hour > 23 || minute > 59) return null;
    return {
      date: `${digits.slice(0, 4)}-${pad2(month)}-${pad2(day)}`,
      time: `${pad2(hour)}:${pad2(minute)}`,
      hour,
      minute,
    };
  }

  // ---- Library --------------------------------------------------------------------------------

  function hasBuilder(library) {
    return Boolean(library && library.astro && typeof library.astro.bySolar === 'function');
  }

  // Outside a page (Node, loaded as a CommonJS module) the library file sits beside this module
  // or one folder up. Its wrapper reads the browser's `self`, which Node lacks, so it is run in
  // a function that supplies one.
  let fileLibrary = null;

  function loadLibraryFile() {
    if (fileLibrary) return fileLibrary;
    if (typeof require !== 'function' || typeof __dirname !== 'string') return null;
    const fs = require('fs');
    const path = require('path');
    const vm = require('vm');
    for (const folder of [__dirname, path.dirname(__dirname)]) {
      const file = path.join(folder, LIBRARY_FILE);
      if (!fs.existsSync(file)) continue;
      const wrapper = vm.runInThisContext(`(function (module, exports, self) {${fs.readFileSync(file, 'utf8')}\n})`,
        { filename: file });
      const libraryModule = { exports: {} };
      wrapper(libraryModule, libraryModule.exports, globalThis);
      fileLibrary = libraryModule.exports;
      return fileLibrary;
    }
    return null;
  }

  /**
   * resolveLibrary(given?: object): object | null — the chart library to build with: the one given,
   * else the page's global `iztro`, else (outside a page) the library file; null when that one
   * lacks `astro.bySolar`. Callers report the missing library in their own words.
   */
  function resolveLibrary(given) {
    const library = given || root.iztro || loadLibraryFile();
    return hasBuilder(library) ? library : null;
  }

  // ---- Working palaces ------------------------------------------------------------------------

  function workingStar(star, group) {
    return { name: star.name, group, brightness: star.brightness || '', birth: '', incoming: [], self: [] };
  }

  function workingPalace(libraryPalace) {
    const index = roleIndex(libraryPalace.name);
    const stars = [];
    for (const [field, group] of STAR_GROUPS) {
      for (const star of libraryPalace[field] || []) stars.push(workingStar(star, group));
    }
    return {
      entityIndex: BRANCHES.indexOf(libraryPalace.earthlyBranch),
      stem: libraryPalace.heavenlyStem,
      branch: libraryPalace.earthlyBranch,
      roleIndex: index,
      role: index >= 0 ? ROLES[index] : '',
      body: Boolean(libraryPalace.isBodyPalace),
      cause: false,
      stars,
      outgoing: [],
      incoming: [],
    };
  }

  // The first star of that name, palaces in branch order; absent names give null.
  function findStar(palaces, name) {
    for (const palace of palaces) {
      const star = palace.stars.find((candidate) => candidate.name === name);
      if (star) return { palace, star };
    }
    return null;
  }

  // ---- Transformation passes ------------------------------------------------------------------

  function markBirthTransformations(palaces, birthStem) {
    const row = SIHUA[birthStem];
    if (!row) return;
    TYPES.forEach((type, position) => {
      const found = findStar(palaces, row[position]);
      if (found) found.star.birth = type;
    });
  }

  function markFlyingTransformations(palaces) {
    for (const source of palaces) {
      const row = SIHUA[source.stem];
      if (!row) continue;
      TYPES.forEach((type, position) => {
        const found = findStar(palaces, row[position]);
        if (!found) return;
        const target = found.palace.entityIndex;
        const relation = {
          type,
          star: found.star.name,
          source: source.entityIndex,
          target,
          cause: source.cause,
          id: [source.entityIndex, target, type, found.star.name].join('|'),
        };
        source.outgoing.push(relation);
        found.palace.incoming.push(relation);
        found.star.incoming.push(relation);
        if (source.entityIndex === target) {
          found.star.self.push({ type, direction: '离心', relationId: relation.id });
        }
        if (fixIndex(source.entityIndex + 6) === target) {
          found.star.self.push({ type, direction: '向心', relationId: relation.id });
        }
      });
    }
  }

  const typeLabel = (type) => `${type}(${TYPE_CODE[type]})`;
  const selfLabel = (entry) => entry.direction + typeLabel(entry.type);

  // ---- Model records --------------------------------------------------------------------------

  function palaceReference(palace) {
    return {
      branchIndex: palace.entityIndex,
      stem: palace.stem,
      branch: palace.branch,
      stemBranch: palace.stem + palace.branch,
      role: palace.role,
      roleDisplay: formatPalaceName(palace.role),
    };
  }

  function starRecord(star) {
    return {
      name: star.name,
      group: star.group,
      brightness: star.brightness,
      birthMutagen: star.birth ? typeLabel(star.birth) : null,
      centrifugalMutagens: star.self.filter((entry) => entry.direction === '离心').map(selfLabel),
      centripetalMutagens: star.self.filter((entry) => entry.direction === '向心').map(selfLabel),
    };
  }

  function palaceRecord(palace) {
    const birthTexts = palace.stars.filter((star) => star.birth)
      .map((star) => `${star.name}生年${typeLabel(star.birth)}`);
    const selfTexts = [];
    for (const star of palace.stars) {
      for (const entry of star.self) selfTexts.push(star.name + selfLabel(entry));
    }
    return {
      ...palaceReference(palace),
      isBodyPalace: palace.body,
      isCausePalace: palace.cause,
      mutagensSummary: birthTexts.concat(selfTexts),
      stars: palace.stars.map(starRecord),
    };
  }

  function overlapEntry(palaceAt, bigLife, role) {
    const natal = palaceAt[fixIndex(bigLife - role)];
    const decadeRole = ROLES[role];
    const natalRoleDisplay = formatPalaceName(natal.role);
    return {
      roleIndex: role,
      decadeRole,
      decadeRoleDisplay: formatPalaceName(decadeRole),
      natalRole: natal.role,
      natalRoleDisplay,
      branchIndex: natal.entityIndex,
      branch: natal.branch,
      stem: natal.stem,
      stemBranch: natal.stem + natal.branch,
      description: role === 0 ? `大运命宫叠本命${natalRoleDisplay}` : `大运${decadeRole}叠本命${natalRoleDisplay}`,
    };
  }

  function yearEntry(palaceAt, bigLife, context, age) {
    const year = context.lunarBirthYear + age - 1;
    const yearLife = fixIndex(context.birthBranchIndex + age - 1);
    const stemBranch = calcYearStemBranch(year);
    const natalRole = palaceAt[yearLife].role;
    const bigRole = ROLES[fixIndex(bigLife - yearLife)];
    return {
      year,
      age,
      stemBranch,
      yearLife,
      yearLifeBranch: BRANCHES[yearLife],
      yearLifeNatalRole: natalRole,
      yearLifeNatalRoleDisplay: formatPalaceName(natalRole),
      yearLifeBigRole: bigRole,
      yearLifeBigRoleDisplay: formatPalaceName(bigRole),
      summary: `${year}年(${age}岁/${stemBranch})·流命在${BRANCHES[yearLife]}:叠本${shortRole(natalRole)}` +
        `/大${shortRole(bigRole)}`,
    };
  }

  function bureauNumber(bureauText) {
    for (const character of String(bureauText || '')) {
      if (BUREAU_NUMBERS[character]) return BUREAU_NUMBERS[character];
    }
    return 0;
  }

  function buildDecades(palaceAt, context) {
    const step = context.forward ? 1 : -1;
    const decades = [];
    for (let d = 0; d < DECADE_COUNT; d += 1) {
      const bigLife = fixIndex(context.lifeBranchIndex + step * d);
      const natal = palaceAt[bigLife];
      const startAge = context.bureau + YEARS_PER_DECADE * d;
      const overlaps = ROLES.map((_, role) => overlapEntry(palaceAt, bigLife, role));
      const years = [];
      for (let y = 0; y < YEARS_PER_DECADE; y += 1) years.push(yearEntry(palaceAt, bigLife, context, startAge + y));
      decades.push({
        decadeIndex: d + 1,
        startAge,
        endAge: startAge + YEARS_PER_DECADE - 1,
        bigLife,
        bigLifeStem: natal.stem,
        bigLifeBranch: natal.branch,
        bigLifeStemBranch: natal.stem + natal.branch,
        bigLifeNatalRole: natal.role,
        bigLifeNatalRoleDisplay: formatPalaceName(natal.role),
        overlaps,
        years,
      });
    }
    return decades;
  }

  // ---- Public operations ----------------------------------------------------------------------

  /**
   * getChartAnalysisModel(digits: string, sex?: '男'|'女', library?: object, chineseDateOverride?: string)
   * Builds a fresh chart model with one astrolabe call of the library; throws a load-kind error
   * without a library and a range-kind error for digits that do not parse.
   */
  function getChartAnalysisModel(digits, sex = '女', library, chineseDateOverride) {
    const lib = resolveLibrary(library);
    if (!lib) throw fail(MESSAGES.load, 'load');
    const parsed = parseQuickBirthInput(digits);
    if (!parsed) throw fail(MESSAGES.digits + digits, 'range');
    const gender = sex === '男' ? '男' : '女';
    const astrolabe = lib.astro.bySolar(parsed.date, hourIndex(parsed.hour), gender, true, 'zh-CN');

    const palaces = astrolabe.palaces.map(workingPalace).sort((a, b) => a.entityIndex - b.entityIndex);
    const palaceAt = [];
    for (const palace of palaces) palaceAt[palace.entityIndex] = palace;
    const [birthStem, birthBranch] = astrolabe.rawDates.chineseDate.yearly;
    const causePalace = palaces.find((palace) => palace.stem === birthStem && palace.entityIndex > 1) || null;
    if (causePalace) causePalace.cause = true;

    markBirthTransformations(palaces, birthStem);
    markFlyingTransformations(palaces);

    const bodyPalace = palaces.find((palace) => palace.body) || null;
    const lifePalace = palaces.find((palace) => palace.roleIndex === 0);
    const lifeBranchIndex = lifePalace ? lifePalace.entityIndex : 0;
    const birthBranchIndex = BRANCHES.indexOf(birthBranch);
    // Blank overrides fall back to the library's text; a used one is kept as the caller wrote it.
    const override = typeof chineseDateOverride === 'string' && chineseDateOverride.trim() ? chineseDateOverride : '';
    const context = {
      bureau: bureauNumber(astrolabe.fiveElementsClass),
      forward: runsForward(gender, birthStem),
      lifeBranchIndex,
      birthBranchIndex,
      lunarBirthYear: astrolabe.rawDates.lunarDate.lunarYear,
    };

    return {
      quickDigits: digits,
      basicInfo: {
        solarDate: `${astrolabe.solarDate} ${parsed.time}`,
        lunarDate: astrolabe.lunarDate,
        chineseDate: override || astrolabe.chineseDate,
        chineseDateSource: override ? 'source' : 'lunar',
        gender,
        zodiac: astrolabe.zodiac || '',
        fiveElementsBureau: astrolabe.fiveElementsClass,
        birthStem,
        birthBranch,
        birthBranchIndex,
        lifeBranchIndex,
      },
      bodyPalace: bodyPalace ? palaceReference(bodyPalace) : null,
      causePalace: causePalace ? palaceReference(causePalace) : null,
      palaces: palaces.map(palaceRecord),
      transpositionRule: { roles: ROLES, formula: TRANSPOSITION_FORMULA },
      decades: buildDecades(palaceAt, context),
    };
  }

  /**
   * getChildhoodPeriod(model: object): {startAge: 1, endAge, years: [{year, age, stemBranch, yearLife}]}
   * The nominal ages before the first decade, counted back from the first decade's first year.
   */
  function getChildhoodPeriod(model) {
    const firstDecade = model && model.decades && model.decades[0];
    const firstYear = firstDecade && firstDecade.years && firstDecade.years[0];
    if (!firstDecade || !firstYear || firstDecade.startAge <= 1) return { startAge: 1, endAge: 0, years: [] };
    const endAge = firstDecade.startAge - 1;
    const years = [];
    for (let age = 1; age <= endAge; age += 1) {
      const offset = age - firstDecade.startAge;
      const year = firstYear.year + offset;
      years.push({ year, age, stemBranch: calcYearStemBranch(year), yearLife: fixIndex(firstYear.yearLife + offset) });
    }
    return { startAge: 1, endAge, years };
  }

  // ---- Period stars, small limit and twelve spirits -------------------------------------------

  /**
   * periodStars(stem: string, branch: string, scope: 'decade'|'year'|'month'|'day'|'hour'):
   * [{name, star, scope, branchIndex}] — the ten period stars of a period whose pillar is stem and
   * branch, named with the scope's prefix (year 甲子: 流禄 at 寅 … 流喜 at 酉); none for an unknown
   * stem, branch or scope.
   */
  function periodStars(stem, branch, scope) {
    const branchIndex = BRANCHES.indexOf(branch);
    const prefix = PERIOD_STAR_PREFIX[scope];
    if (!Object.prototype.hasOwnProperty.call(LUCUN_BRANCH, stem) || branchIndex < 0 || !prefix) return [];
    const lucun = LUCUN_BRANCH[stem];
    const hongluan = fixIndex(HONGLUAN_ORIGIN - branchIndex);
    const places = [lucun, fixIndex(lucun + 1), fixIndex(lucun - 1), ...KUI_YUE_BRANCHES[stem], ...CHANG_QU_BRANCHES[stem],
      TIANMA_BY_TRIAD[branchIndex % 4], hongluan, fixIndex(hongluan + 6)];
    return Object.freeze(PERIOD_STAR_NAMES.map(([star, mark], position) => Object.freeze({
      name: prefix + mark, star, scope, branchIndex: places[position],
    })));
  }

  /**
   * minorLimitBranch(model: object, age: integer >= 1): integer 0..11 | null — the palace of the
   * small limit (小限) at that nominal age: age 1 in 辰 for 寅午戌 years, 戌 for 申子辰, 未 for 巳酉丑,
   * 丑 for 亥卯未, then one palace a year, forward for men and backward for women.
   */
  function minorLimitBranch(model, age) {
    const info = model && model.basicInfo;
    if (!info || !Number.isInteger(age) || age < 1 || !Number.isInteger(info.birthBranchIndex)
      || info.birthBranchIndex < 0) return null;
    const start = MINOR_LIMIT_START_BY_TRIAD[info.birthBranchIndex % 4];
    return fixIndex(info.gender === '男' ? start + age - 1 : start - age + 1);
  }

  function spiritCycle(names, origin, forward) {
    const byBranch = [];
    names.forEach((name, step) => { byBranch[fixIndex(forward ? origin + step : origin - step)] = name; });
    return Object.freeze(byBranch);
  }

  /**
   * twelveSpirits(model: object): {changsheng, boshi, suiqian, jiangqian} | null — each cycle's
   * twelve names by branch index (子 first); null for a model without a known bureau or birth year.
   */
  function twelveSpirits(model) {
    const info = model && model.basicInfo;
    const origin = info ? CHANGSHENG_BRANCH_BY_BUREAU[bureauNumber(info.fiveElementsBureau)] : undefined;
    if (origin === undefined || !Object.prototype.hasOwnProperty.call(LUCUN_BRANCH, info.birthStem)
      || !(info.birthBranchIndex >= 0)) return null;
    const forward = runsForward(info.gender, info.birthStem);
    return Object.freeze({
      changsheng: spiritCycle(SPIRIT_CYCLES.changsheng, origin, forward),
      boshi: spiritCycle(SPIRIT_CYCLES.boshi, LUCUN_BRANCH[info.birthStem], forward),
      suiqian: spiritCycle(SPIRIT_CYCLES.suiqian, info.birthBranchIndex, true),
      jiangqian: spiritCycle(SPIRIT_CYCLES.jiangqian, JIANGXING_BY_TRIAD[info.birthBranchIndex % 4], true),
    });
  }

  // ---- Report ---------------------------------------------------------------------------------

  const HEAVY_RULE = '='.repeat(50);
  const LIGHT_RULE = '-'.repeat(50);

  function starText(star) {
    const tags = [];
    if (star.birthMutagen) tags.push(`生年${star.birthMutagen}`);
    tags.push(...star.centrifugalMutagens, ...star.centripetalMutagens);
    return tags.length ? `${star.name} [${tags.join(' | ')}]` : star.name;
  }

  const referenceText = (reference) => (reference ? `${reference.stemBranch} ${reference.roleDisplay}` : '无');

  function palaceLines(palace, position) {
    const flags = (palace.isBodyPalace ? ' 【身宫】' : '') + (palace.isCausePalace ? ' 【来因宫】' : '');
    const lines = [
      `${position + 1}. [${palace.stemBranch}] ${palace.roleDisplay}${flags}：`,
      `   • 四化概况：${palace.mutagensSummary.length ? palace.mutagensSummary.join('、') : '无四化'}`,
    ];
    for (const [, group] of STAR_GROUPS) {
      const stars = palace.stars.filter((star) => star.group === group);
      if (stars.length) lines.push(`   • ${group}：${stars.map(starText).join('、')}`);
    }
    lines.push('');
    return lines;
  }

  function decadeLines(decade) {
    const overlaps = decade.overlaps.map((entry) => `大${shortRole(entry.decadeRole)}叠本${shortRole(entry.natalRole)}`);
    const years = decade.years.map((entry) => `${entry.year}(${entry.age}岁/${entry.yearLifeBranch}宫:本` +
      `${shortRole(entry.yearLifeNatalRole)}/大${shortRole(entry.yearLifeBigRole)})`);
    return [
      `• 第${decade.decadeIndex}大运 (${decade.startAge}-${decade.endAge}岁，${decade.bigLifeStemBranch})：` +
        `大运命宫在[${decade.bigLifeBranch}宫] 叠本命[${decade.bigLifeNatalRoleDisplay}]`,
      `  - 叠宫矩阵：${overlaps.join('、')}`,
      `  - 流年命宫：${years.join('，')}`,
    ];
  }

  /** formatAnalysisToText(model: object): string — the engine's plain-text analysis report; "" for no model. */
  function formatAnalysisToText(model) {
    if (!model) return '';
    const info = model.basicInfo || {};
    const lines = [
      HEAVY_RULE, `${' '.repeat(14)}紫微斗数盘面分析与要素提取`, HEAVY_RULE,
      '【基本信息】',
      `快捷数字：${model.quickDigits || '无'}`,
      `公历时间：${info.solarDate}`,
      `农历时间：${info.lunarDate}`,
      `八字四柱：${info.chineseDate}`,
      `性别局数：${info.gender}命 · ${info.fiveElementsBureau}`,
      `身宫所在：${referenceText(model.bodyPalace)}`,
      `来因宫位：${referenceText(model.causePalace)}`,
      '',
      LIGHT_RULE, '【十二宫星曜与四化详情（含生年/离心/向心）】', LIGHT_RULE,
    ];
    (model.palaces || []).forEach((palace, position) => lines.push(...palaceLines(palace, position)));
    lines.push(
      LIGHT_RULE, '【流年转宫定位法则】', LIGHT_RULE,
      '• 宫职序号：0命宫、1兄弟、2夫妻、3子女、4财帛、5疾厄、6迁移、7交友、8官禄、9田宅、10福德、11父母',
      '• 转宫公式：某流年宫职地支索引 = (流年命宫索引 - 宫职序号 + 12) % 12',
      '• 反查公式：某地支的流年宫职序号 = (流年命宫索引 - 地支索引 + 12) % 12',
      '',
      LIGHT_RULE, '【十大运叠宫与流年命宫速查】', LIGHT_RULE,
    );
    for (const decade of model.decades || []) lines.push(...decadeLines(decade));
    return lines.join('\n');
  }

  const api = Object.freeze({
    STEMS, BRANCHES, ROLES, ROLE_SHORT, TYPES, TYPE_CODE, SIHUA, LIFE_MASTER, BODY_MASTER, MIN_YEAR, MAX_YEAR,
    fixIndex, roleIndex, formatPalaceName, calcYearStemBranch, parseQuickBirthInput,
    getChartAnalysisModel, getChildhoodPeriod, formatAnalysisToText,
    hourIndex, hourName, pad2, escapeHtml, fail, resolveLibrary,
    PERIOD_STAR_PREFIX, SPIRIT_CYCLES, periodStars, minorLimitBranch, twelveSpirits,
  });
  root.ChartAnalysisCore = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(globalThis);
