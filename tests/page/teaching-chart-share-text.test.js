'use strict';
// The text chart of ChartSharing: two births worked out by hand (a true-solar-time birth whose hour
// changes, and a lunar leap-month birth with daylight saving), natal and with a decade, a year and a
// month chosen, and down to a day and a double hour, with the real engine, calendar, birth-time,
// month and four-pillar modules.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../support/load-scripts.js');

const g = loadScripts(['chart-analysis-core.js', 'teaching-chart-calendar.js', 'teaching-chart-solar-time.js',
  'teaching-chart-months.js', 'teaching-chart-regions.js', 'teaching-chart-time-editor.js', 'teaching-chart-bazi-core.js',
  'teaching-chart-share.js']);
const { ChartSharing: sharing, ChartAnalysisCore: engine } = g;

/** chartOf(birth): model and birth-time info as the board makes them from a birth input. */
function chartOf(birth) {
  const input = g.ChartBirthTimeEditor.normalizeInput(birth);
  const info = { ...g.ChartSolarTime.resolveBirth(input), location: input.location || null };
  return { model: engine.getChartAnalysisModel(info.effective.quickDigits, input.gender), info };
}

const NATAL = Object.freeze({ decadeIndex: null, year: null, monthItem: null });
const periodBoard = (model, decadeIndex, year, monthId) => ({ decadeIndex, year,
  monthItem: g.ChartMonths.createMonths(model, year).find((month) => month.id === monthId) || null });

// 12:00 in 天山区 (87.631986° E): −129.472 minutes for the longitude and −3.70 for the equation of
// time give 09:46:49, 巳时 instead of 午时. The library's lunar date is 闰五月初九 of 1990.
const SOLAR = chartOf({
  date: '1990-07-01', time: '12:00', gender: '男', calendar: 'solar', timeBasis: 'solar', daylightSaving: false,
  boundaryMinutes: 10, location: { code: '650102', provinceCode: '65', cityCode: '6501', province: '新疆维吾尔自治区',
    city: '乌鲁木齐市', district: '天山区', longitude: 87.631986 },
});
// Lunar 1987 闰六月十八 14:30 as read from a summer clock: mainland daylight saving held that day,
// so Beijing standard time is 13:30, 未时.
const LEAP = chartOf({
  date: '1987-08-12', time: '14:30', gender: '女', calendar: 'lunar', lunarBirth: { year: 1987, month: 6, day: 18, isLeap: true },
  timeBasis: 'standard', daylightSaving: true, boundaryMinutes: 10, location: { code: '310104', provinceCode: '31',
    cityCode: '3101', province: '上海市', city: '上海市', district: '徐汇区', longitude: 121.436307 },
});

// Both texts up to their period section: the birth, then the palaces round the board from 命宫 (丑 in
// both charts), each with its stars and the four transformations its stem sends out.
const SOLAR_HEAD = `云枢命阁 · 紫微斗数文字盘
==================================================
【出生资料】
姓名：<b>张</b>&"三"
性别：男
出生时间：公历 1990.07.01 12:00
时间依据：真太阳时
出生地点：新疆维吾尔自治区 · 乌鲁木齐市 · 天山区 · 87.632°E
真太阳时校正：经度 −129.5分钟 · 均时差 −3.7分钟 · 合计 −133.2分钟
排盘时间：1990.07.01 09:46:49 · 巳时
时辰提醒：真太阳时计算后的时辰由午时变为巳时，请核对出生时间。
农历：一九九〇年闰五月初九
八字：庚午 壬午 丁卯 乙巳
五行局：火六局
命主：巨门
身主：铃星
身宫：丁亥 夫妻宫
来因宫：庚辰 田宅宫

【十二宫】
命宫 · 己丑
  辅星：天魁
  杂曜：天刑
  宫干飞化（己干）：武曲化禄→申宫（本疾厄）、贪狼化权→午宫（本交友）、天梁化科→酉宫（本财帛）、文曲化忌→酉宫（本财帛）

兄弟宫 · 戊子
  主星：紫微(平)[向心权(B)]
  杂曜：解神、恩光、天哭、天虚
  宫干飞化（戊干）：贪狼化禄→午宫（本交友）、太阴化权→巳宫（本官禄）、右弼化科→午宫（本交友）、天机化忌→亥宫（本夫妻）

夫妻宫 · 丁亥【身宫】
  主星：天机(平)[离心科(C)]
  杂曜：台辅、天官、月德
  宫干飞化（丁干）：太阴化禄→巳宫（本官禄）、天同化权→未宫（本迁移）、天机化科→亥宫（本夫妻）、巨门化忌→未宫（本迁移）

子女宫 · 丙戌
  主星：七杀(庙)
  杂曜：八座、龙池、华盖、旬空
  宫干飞化（丙干）：天同化禄→未宫（本迁移）、天机化权→亥宫（本夫妻）、文昌化科→巳宫（本官禄）、廉贞化忌→辰宫（本田宅）

财帛宫 · 乙酉
  主星：太阳(陷)[生年禄(A)]、天梁(得)[离心权(B) 向心科(C)]
  辅星：文曲(庙)[向心忌(D)]、擎羊(陷)
  杂曜：红鸾
  宫干飞化（乙干）：天机化禄→亥宫（本夫妻）、天梁化权→酉宫（本财帛）、紫微化科→子宫（本兄弟）、太阴化忌→巳宫（本官禄）

疾厄宫 · 甲申
  主星：武曲(得)[生年权(B) 离心科(C)]、天相(庙)
  辅星：左辅、禄存、天马、铃星(陷)
  杂曜：孤辰、天使
  宫干飞化（甲干）：廉贞化禄→辰宫（本田宅）、破军化权→寅宫（本父母）、武曲化科→申宫（本疾厄）、太阳化忌→酉宫（本财帛）

迁移宫 · 癸未
  主星：天同(不)[生年忌(D)]、巨门(不)[离心权(B)]
  辅星：天钺、陀罗(庙)
  杂曜：天才、封诰、天月、天空、空亡
  宫干飞化（癸干）：破军化禄→寅宫（本父母）、巨门化权→未宫（本迁移）、太阴化科→巳宫（本官禄）、贪狼化忌→午宫（本交友）

交友宫 · 壬午
  主星：贪狼(旺)[向心禄(A)]
  辅星：右弼[向心科(C)]、地空、火星(庙)
  杂曜：天福、截路、阴煞、天伤
  宫干飞化（壬干）：天梁化禄→酉宫（本财帛）、紫微化权→子宫（本兄弟）、左辅化科→申宫（本疾厄）、武曲化忌→申宫（本疾厄）

官禄宫 · 辛巳
  主星：太阴(陷)[生年科(C) 向心禄(A)]
  辅星：文昌(庙)[离心忌(D)]
  杂曜：天姚、天寿、天巫、破碎
  宫干飞化（辛干）：巨门化禄→未宫（本迁移）、太阳化权→酉宫（本财帛）、文曲化科→酉宫（本财帛）、文昌化忌→巳宫（本官禄）

田宅宫 · 庚辰【来因宫】
  主星：廉贞(利)[向心忌(D)]、天府(庙)
  辅星：地劫
  杂曜：三台、天贵、凤阁、寡宿、年解
  宫干飞化（庚干）：太阳化禄→酉宫（本财帛）、武曲化权→申宫（本疾厄）、太阴化科→巳宫（本官禄）、天同化忌→未宫（本迁移）

福德宫 · 己卯
  杂曜：天喜、咸池、天德
  宫干飞化（己干）：武曲化禄→申宫（本疾厄）、贪狼化权→午宫（本交友）、天梁化科→酉宫（本财帛）、文曲化忌→酉宫（本财帛）

父母宫 · 戊寅
  主星：破军(得)[向心权(B)]
  杂曜：天厨、蜚廉
  宫干飞化（戊干）：贪狼化禄→午宫（本交友）、太阴化权→巳宫（本官禄）、右弼化科→午宫（本交友）、天机化忌→亥宫（本夫妻）

`;
const LEAP_HEAD = `云枢命阁 · 紫微斗数文字盘
==================================================
【出生资料】
姓名：李四
性别：女
出生时间：公历 1987.08.12 14:30
农历输入：1987年闰6月18日
夏令时：夏令时已减1小时 · 北京时间 1987.08.12 13:30
时间依据：北京时间（标准时间）
排盘时间：1987.08.12 13:30 · 未时
农历：一九八七年闰六月十八
八字：丁卯 戊申 癸巳 己未
五行局：木三局
命主：巨门
身主：天同
身宫：癸卯 福德宫
来因宫：丁未 迁移宫

【十二宫】
命宫 · 癸丑
  主星：天相(庙)
  杂曜：台辅、寡宿
  宫干飞化（癸干）：破军化禄→未宫（本迁移）、巨门化权→子宫（本兄弟）、太阴化科→戌宫（本子女）、贪狼化忌→亥宫（本夫妻）

兄弟宫 · 壬子
  主星：巨门(旺)[生年忌(D)]
  杂曜：红鸾、咸池、天德
  宫干飞化（壬干）：天梁化禄→寅宫（本父母）、紫微化权→未宫（本迁移）、左辅化科→戌宫（本子女）、武曲化忌→卯宫（本福德）

夫妻宫 · 辛亥
  主星：廉贞(陷)、贪狼(陷)
  辅星：文曲(旺)[离心科(C)]、天魁
  杂曜：八座、天福、天月、旬空
  宫干飞化（辛干）：巨门化禄→子宫（本兄弟）、太阳化权→辰宫（本田宅）、文曲化科→亥宫（本夫妻）、文昌化忌→卯宫（本福德）

子女宫 · 庚戌
  主星：太阴(旺)[生年禄(A) 离心科(C)]
  辅星：左辅
  宫干飞化（庚干）：太阳化禄→辰宫（本田宅）、武曲化权→卯宫（本福德）、太阴化科→戌宫（本子女）、天同化忌→寅宫（本父母）

财帛宫 · 己酉
  主星：天府(旺)
  辅星：天钺
  杂曜：封诰、天虚
  宫干飞化（己干）：武曲化禄→卯宫（本福德）、贪狼化权→亥宫（本夫妻）、天梁化科→寅宫（本父母）、文曲化忌→亥宫（本夫妻）

疾厄宫 · 戊申
  杂曜：月德、天使
  宫干飞化（戊干）：贪狼化禄→亥宫（本夫妻）、太阴化权→戌宫（本子女）、右弼化科→辰宫（本田宅）、天机化忌→午宫（本交友）

迁移宫 · 丁未【来因宫】
  主星：紫微(庙)、破军(旺)[向心禄(A)]
  辅星：擎羊(庙)
  杂曜：天姚、恩光、龙池、凤阁、华盖、年解
  宫干飞化（丁干）：太阴化禄→戌宫（本子女）、天同化权→寅宫（本父母）、天机化科→午宫（本交友）、巨门化忌→子宫（本兄弟）

交友宫 · 丙午
  主星：天机(庙)[生年科(C) 离心权(B)]
  辅星：禄存、地劫
  杂曜：天喜、天寿、天伤
  宫干飞化（丙干）：天同化禄→寅宫（本父母）、天机化权→午宫（本交友）、文昌化科→卯宫（本福德）、廉贞化忌→亥宫（本夫妻）

官禄宫 · 乙巳
  辅星：天马、铃星(得)、陀罗(陷)
  杂曜：天厨、孤辰、蜚廉、破碎
  宫干飞化（乙干）：天机化禄→午宫（本交友）、天梁化权→寅宫（本父母）、紫微化科→未宫（本迁移）、太阴化忌→戌宫（本子女）

田宅宫 · 甲辰
  主星：太阳(旺)[离心忌(D) 向心禄(A)]
  辅星：右弼、地空、火星(陷)
  杂曜：天才、天空
  宫干飞化（甲干）：廉贞化禄→亥宫（本夫妻）、破军化权→未宫（本迁移）、武曲化科→卯宫（本福德）、太阳化忌→辰宫（本田宅）

福德宫 · 癸卯【身宫】
  主星：武曲(利)[向心禄(A)]、七杀(旺)
  辅星：文昌(利)
  杂曜：三台、天贵、空亡、天刑、天哭
  宫干飞化（癸干）：破军化禄→未宫（本迁移）、巨门化权→子宫（本兄弟）、太阴化科→戌宫（本子女）、贪狼化忌→亥宫（本夫妻）

父母宫 · 壬寅
  主星：天同(利)[生年权(B)]、天梁(庙)[离心禄(A)]
  杂曜：解神、天巫、天官、截路、阴煞
  宫干飞化（壬干）：天梁化禄→寅宫（本父母）、紫微化权→未宫（本迁移）、左辅化科→戌宫（本子女）、武曲化忌→卯宫（本福德）

`;

// Decade 4 (庚辰 at 辰), 2025 乙巳 and the first half of its leap sixth month (癸未, month palace 亥).
const SOLAR_PERIODS = `【运限】
大运：第4大运 · 36–45岁 · 庚辰 · 大运命宫在辰（本田宅）
  宫位：命宫辰（本田宅）、兄弟卯（本福德）、夫妻寅（本父母）、子女丑（本命宫）、财帛子（本兄弟）、疾厄亥（本夫妻）、迁移戌（本子女）、交友酉（本财帛）、官禄申（本疾厄）、田宅未（本迁移）、福德午（本交友）、父母巳（本官禄）
  四化（庚干）：太阳化禄→酉宫（本财帛 · 大运交友）、武曲化权→申宫（本疾厄 · 大运官禄）、太阴化科→巳宫（本官禄 · 大运父母）、天同化忌→未宫（本迁移 · 大运田宅）
流年：2025年 · 乙巳 · 36岁 · 流年命宫在巳（本官禄）
  宫位：命宫巳（本官禄）、兄弟辰（本田宅）、夫妻卯（本福德）、子女寅（本父母）、财帛丑（本命宫）、疾厄子（本兄弟）、迁移亥（本夫妻）、交友戌（本子女）、官禄酉（本财帛）、田宅申（本疾厄）、福德未（本迁移）、父母午（本交友）
  四化（乙干）：天机化禄→亥宫（本夫妻 · 流年迁移）、天梁化权→酉宫（本财帛 · 流年官禄）、紫微化科→子宫（本兄弟 · 流年疾厄）、太阴化忌→巳宫（本官禄 · 流年命宫）
流月：闰六月（上） · 癸未 · 阳历 2025-07-25 至 2025-08-08 · 流月命宫在亥（本夫妻）
  宫位：命宫亥（本夫妻）、兄弟戌（本子女）、夫妻酉（本财帛）、子女申（本疾厄）、财帛未（本迁移）、疾厄午（本交友）、迁移巳（本官禄）、交友辰（本田宅）、官禄卯（本福德）、田宅寅（本父母）、福德丑（本命宫）、父母子（本兄弟）
  四化（癸干）：破军化禄→寅宫（本父母 · 流月田宅）、巨门化权→未宫（本迁移 · 流月财帛）、太阴化科→巳宫（本官禄 · 流月迁移）、贪狼化忌→午宫（本交友 · 流月疾厄）
`;
// Decade 4 (甲辰 at 辰), 2023 癸卯 and the second half of its leap second month, which takes the third
// month's stem and branch (丙辰, month palace 午).
const LEAP_PERIODS = `【运限】
大运：第4大运 · 33–42岁 · 甲辰 · 大运命宫在辰（本田宅）
  宫位：命宫辰（本田宅）、兄弟卯（本福德）、夫妻寅（本父母）、子女丑（本命宫）、财帛子（本兄弟）、疾厄亥（本夫妻）、迁移戌（本子女）、交友酉（本财帛）、官禄申（本疾厄）、田宅未（本迁移）、福德午（本交友）、父母巳（本官禄）
  四化（甲干）：廉贞化禄→亥宫（本夫妻 · 大运疾厄）、破军化权→未宫（本迁移 · 大运田宅）、武曲化科→卯宫（本福德 · 大运兄弟）、太阳化忌→辰宫（本田宅 · 大运命宫）
流年：2023年 · 癸卯 · 37岁 · 流年命宫在卯（本福德）
  宫位：命宫卯（本福德）、兄弟寅（本父母）、夫妻丑（本命宫）、子女子（本兄弟）、财帛亥（本夫妻）、疾厄戌（本子女）、迁移酉（本财帛）、交友申（本疾厄）、官禄未（本迁移）、田宅午（本交友）、福德巳（本官禄）、父母辰（本田宅）
  四化（癸干）：破军化禄→未宫（本迁移 · 流年官禄）、巨门化权→子宫（本兄弟 · 流年子女）、太阴化科→戌宫（本子女 · 流年疾厄）、贪狼化忌→亥宫（本夫妻 · 流年财帛）
流月：闰二月（下） · 丙辰 · 阳历 2023-04-06 至 2023-04-19 · 流月命宫在午（本交友）
  宫位：命宫午（本交友）、兄弟巳（本官禄）、夫妻辰（本田宅）、子女卯（本福德）、财帛寅（本父母）、疾厄丑（本命宫）、迁移子（本兄弟）、交友亥（本夫妻）、官禄戌（本子女）、田宅酉（本财帛）、福德申（本疾厄）、父母未（本迁移）
  四化（丙干）：天同化禄→寅宫（本父母 · 流月财帛）、天机化权→午宫（本交友 · 流月命宫）、文昌化科→卯宫（本福德 · 流月子女）、廉贞化忌→亥宫（本夫妻 · 流月交友）
`;

const NATAL_PERIODS = '【运限】\n原局（未选大运、流年）\n';
// The engine's own report closes every text.
const reportOf = (model) => `\n${engine.formatAnalysisToText(model)}\n`;

test('the text chart of two births, natal and with a decade, a year and a month chosen', async (t) => {
  const cases = [
    ['true solar time, natal', SOLAR, NATAL, '<b>张</b>&"三"', SOLAR_HEAD + NATAL_PERIODS],
    ['true solar time, 2025 and its leap sixth month', SOLAR, periodBoard(SOLAR.model, 3, 2025, '2025-6-leap-first'),
      '<b>张</b>&"三"', SOLAR_HEAD + SOLAR_PERIODS],
    ['a leap-month birth, natal', LEAP, NATAL, '李四', LEAP_HEAD + NATAL_PERIODS],
    ['a leap-month birth, 2023 and its leap second month', LEAP, periodBoard(LEAP.model, 3, 2023, '2023-2-leap-second'),
      '李四', LEAP_HEAD + LEAP_PERIODS],
  ];
  for (const [name, chart, board, person, expected] of cases) {
    await t.test(name, () => {
      const text = sharing.chartText(chart.model, board, chart.info, person);
      assert.equal(text, expected + reportOf(chart.model));
      assert.equal(sharing.chartText(chart.model, board, chart.info, person), text, 'the same chart and view give the same text');
    });
  }
});

// Below the leap sixth month of 2025 (month palace 亥, days from 2025-07-25): its ninth day, 2025-08-02,
// and two of that day's double hours, worked by hand.
//   Day pillar: 2000-01-01 is 戊午 (54th of the sixty); 2025-08-02 is 9,345 days later, 9,345 mod 60 = 45,
//   54 + 45 = 99 ≡ 39: 癸卯. (Cross-check: 1900-01-01 甲戌 is 36,524 days before 2000-01-01, 10 + 44 = 54.)
//   Day palace: day 1 at 亥 (11), day 9 eight palaces on: 11 + 8 ≡ 7, 未 (natal 迁移).
//   Hours of a 癸 day begin at 壬子 (戊癸 → 壬子): 卯 is the fourth, 乙卯; its palace 未 + 3 = 戌 (natal 子女).
//   子 begins at 23:00 of the civil day before and stands on the day's own palace 未.
//   Ten-stem table: 癸 破军禄 巨门权 太阴科 贪狼忌; 乙 天机禄 天梁权 紫微科 太阴忌; 壬 天梁禄 紫微权 左辅科 武曲忌. In this
//   chart 破军 is at 寅, 巨门 未, 太阴 巳, 贪狼 午, 天机 亥, 天梁 酉, 紫微 子, 左辅 and 武曲 申. In a frame whose life palace
//   is at L, branch b has role L − b: with L = 未 (7), 寅 is 疾厄 (5), 巳 夫妻 (2), 午 兄弟 (1), 酉 福德 (10),
//   子 交友 (7), 申 父母 (11); with L = 戌 (10), 亥 is 父母 (11), 酉 兄弟 (1), 子 福德 (10), 巳 疾厄 (5).
const DAY_FRAME_LINES = [
  '流日：初九 · 癸卯 · 阳历 2025-08-02 · 流日命宫在未（本迁移）',
  '  宫位：命宫未（本迁移）、兄弟午（本交友）、夫妻巳（本官禄）、子女辰（本田宅）、财帛卯（本福德）、疾厄寅（本父母）、'
    + '迁移丑（本命宫）、交友子（本兄弟）、官禄亥（本夫妻）、田宅戌（本子女）、福德酉（本财帛）、父母申（本疾厄）',
  '  四化（癸干）：破军化禄→寅宫（本父母 · 流日疾厄）、巨门化权→未宫（本迁移 · 流日命宫）、'
    + '太阴化科→巳宫（本官禄 · 流日夫妻）、贪狼化忌→午宫（本交友 · 流日兄弟）',
];
const HOUR_LINES = {
  3: [
    '流时：卯时 · 乙卯 · 阳历 2025-08-02 05:00 至 2025-08-02 06:59 · 流时命宫在戌（本子女）',
    '  宫位：命宫戌（本子女）、兄弟酉（本财帛）、夫妻申（本疾厄）、子女未（本迁移）、财帛午（本交友）、疾厄巳（本官禄）、'
      + '迁移辰（本田宅）、交友卯（本福德）、官禄寅（本父母）、田宅丑（本命宫）、福德子（本兄弟）、父母亥（本夫妻）',
    '  四化（乙干）：天机化禄→亥宫（本夫妻 · 流时父母）、天梁化权→酉宫（本财帛 · 流时兄弟）、'
      + '紫微化科→子宫（本兄弟 · 流时福德）、太阴化忌→巳宫（本官禄 · 流时疾厄）',
  ],
  0: [
    '流时：子时 · 壬子 · 阳历 2025-08-01 23:00 至 2025-08-02 00:59 · 流时命宫在未（本迁移）',
    DAY_FRAME_LINES[1],
    '  四化（壬干）：天梁化禄→酉宫（本财帛 · 流时福德）、紫微化权→子宫（本兄弟 · 流时交友）、'
      + '左辅化科→申宫（本疾厄 · 流时父母）、武曲化忌→申宫（本疾厄 · 流时父母）',
  ],
};

test('a day and a double hour below the month: their palaces, stems and where each transformation lands', async (t) => {
  const month = periodBoard(SOLAR.model, 3, 2025, '2025-6-leap-first');
  const day = g.ChartMonths.createDays(month.monthItem).find((entry) => entry.id === '2025-08-02');
  const periodsOf = (board) => {
    const text = sharing.chartText(SOLAR.model, board, SOLAR.info, '张三');
    return text.slice(text.indexOf('【运限】'), text.indexOf(reportOf(SOLAR.model)));
  };
  const cases = [
    ['the day alone', { ...month, dayItem: day, hourItem: null }, DAY_FRAME_LINES],
    ['the day and its 卯 hour', { ...month, dayItem: day, hourItem: g.ChartMonths.createHours(day)[3] },
      [...DAY_FRAME_LINES, ...HOUR_LINES[3]]],
    ['the day and its 子 hour, begun the evening before', { ...month, dayItem: day, hourItem: g.ChartMonths.createHours(day)[0] },
      [...DAY_FRAME_LINES, ...HOUR_LINES[0]]],
  ];
  for (const [name, board, lines] of cases) {
    await t.test(name, () => assert.equal(periodsOf(board), `${SOLAR_PERIODS}${lines.join('\n')}\n`));
  }
});

test('the childhood period brings no frame of its own; a year in it and a decade alone do', async (t) => {
  const cases = [
    // Bureau 6: ages 1–5 come before the first decade; age 3 is 1992 壬申, whose year palace is 申.
    ['a year of the childhood period', SOLAR, { decadeIndex: -1, year: 1992, monthItem: null }, [
      '【运限】',
      '大运：童限 · 1–5岁（宫位同本命）',
      '流年：1992年 · 壬申 · 3岁 · 流年命宫在申（本疾厄）',
      '  宫位：命宫申（本疾厄）、兄弟未（本迁移）、夫妻午（本交友）、子女巳（本官禄）、财帛辰（本田宅）、疾厄卯（本福德）、'
        + '迁移寅（本父母）、交友丑（本命宫）、官禄子（本兄弟）、田宅亥（本夫妻）、福德戌（本子女）、父母酉（本财帛）',
      '  四化（壬干）：天梁化禄→酉宫（本财帛 · 流年父母）、紫微化权→子宫（本兄弟 · 流年官禄）、'
        + '左辅化科→申宫（本疾厄 · 流年命宫）、武曲化忌→申宫（本疾厄 · 流年命宫）',
    ]],
    // The first decade stands on the natal life palace, so its roles are the natal ones.
    ['the first decade alone', LEAP, { decadeIndex: 0, year: null, monthItem: null }, [
      '【运限】',
      '大运：第1大运 · 3–12岁 · 癸丑 · 大运命宫在丑（本命宫）',
      '  宫位：命宫丑（本命宫）、兄弟子（本兄弟）、夫妻亥（本夫妻）、子女戌（本子女）、财帛酉（本财帛）、疾厄申（本疾厄）、'
        + '迁移未（本迁移）、交友午（本交友）、官禄巳（本官禄）、田宅辰（本田宅）、福德卯（本福德）、父母寅（本父母）',
      '  四化（癸干）：破军化禄→未宫（本迁移 · 大运迁移）、巨门化权→子宫（本兄弟 · 大运兄弟）、'
        + '太阴化科→戌宫（本子女 · 大运子女）、贪狼化忌→亥宫（本夫妻 · 大运夫妻）',
    ]],
    ['a year that the chosen decade does not hold is no period', LEAP, { decadeIndex: 0, year: 2023, monthItem: null }, null],
  ];
  for (const [name, chart, board, lines] of cases) {
    await t.test(name, () => {
      const text = sharing.chartText(chart.model, board, chart.info, '李四');
      const periods = text.slice(text.indexOf('【运限】'), text.indexOf(reportOf(chart.model)));
      if (lines) assert.equal(periods, `${lines.join('\n')}\n`);
      else assert.ok(periods.startsWith('【运限】\n大运：第1大运 · 3–12岁 · 癸丑') && !periods.includes('流年：'), periods);
    });
  }
});

test('the text is plain: the name as written, one line, line feeds only; nothing without a model', async (t) => {
  const nameLine = (name) => sharing.chartText(LEAP.model, NATAL, LEAP.info, name).split('\n')[3];
  await t.test('markup stays text', () => assert.equal(nameLine('<img src=x onerror=alert(1)>&amp;'), '姓名：<img src=x onerror=alert(1)>&amp;'));
  await t.test('a line break in a stored name cannot start a line of its own', () => assert.equal(nameLine('王\n五\t'), '姓名：王 五'));
  await t.test('an empty name is 匿名', () => assert.equal(nameLine('  '), '姓名：匿名'));
  await t.test('line feeds only, one at the end', () => {
    const text = sharing.chartText(SOLAR.model, NATAL, SOLAR.info, '张三');
    assert.equal(/\r/.test(text), false);
    assert.match(text, /[^\n]\n$/);
  });
  await t.test('no model gives no text', () => assert.equal(sharing.chartText(null, NATAL, null, '李四'), ''));
  await t.test('the download is named as the picture is', () => {
    assert.equal(sharing.textFileName({ QuickDigits: '198708121330' }), '命盘-198708121330.txt');
    assert.equal(sharing.pictureFileName({ QuickDigits: '198708121330' }), '命盘-198708121330.png');
  });
});
