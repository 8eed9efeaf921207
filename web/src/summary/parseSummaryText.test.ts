import { isHeadingLine, parseSummaryText } from './parseSummaryText'

describe('parseSummaryText', () => {
  it.each([
    [
      'the summary section with its paragraphs and the bullets after it, without the heading',
      'MAIN TOPIC:\nBudget review.\n\nSUMMARY:\nThe team met.\n\nCosts rose.\nKEY TAKEAWAYS:\n- Cut travel.\n- Hire later.\n',
      'The team met. Costs rose. - Cut travel. - Hire later.',
    ],
    [
      'only the main topic when there is no summary section',
      'MAIN TOPIC:\nBudget review\nfor the year\nKEY TAKEAWAYS:\n- Cut travel.\n',
      'Budget review for the year',
    ],
    [
      'the main topic up to the topics heading, after white space',
      'Main Topic\nLaunch plan.\n   Topics Discussed:\n- Dates.\n',
      'Launch plan.',
    ],
    ['markdown emphasis removed everywhere', '**SUMMARY:**\nThe *new* plan is **final**.\n', 'The new plan is final.'],
    ['line ends of both kinds', 'SUMMARY:\r\nFirst.\r\nSecond.\r\n', 'First. Second.'],
    ['lines joined as they stand inside the section', 'SUMMARY:\n  Indented line.\nNext.  \n', 'Indented line. Next.'],
    ['a summary heading in lower case and without a colon', 'summary\nAll good.\n', 'All good.'],
    ['the first "summary" that ends a line opens the section', 'A quick summary\nof it.\nSUMMARY:\nReal one.\n', 'of it. Real one.'],
    ['a word "summary" inside a line is no heading', 'This summary covers a lot.\nAnd more.\n', 'This summary covers a lot. And more.'],
    [
      'a main topic left last without a line break is not found: every line then',
      'KEY TAKEAWAYS:\n- One.\nMAIN TOPIC:\nLast words',
      '- One. Last words',
    ],
    ['an empty summary section falls back to the main topic', 'MAIN TOPIC:\nPlans.\n\nSUMMARY:\n\n', 'Plans.'],
    ['only headings give nothing', 'MAIN TOPIC:\nKEY TAKEAWAYS:\nTOPICS DISCUSSED:\nSUMMARY:\n', ''],
    ['nothing gives nothing', '', ''],
  ])('%s', (_name, text, expected) => {
    expect(parseSummaryText(text)).toBe(expected)
  })

  it.each([
    ['MAIN TOPIC', true],
    ['maintopic', true],
    ['Key   Takeaways :', true],
    ['  topics\tdiscussed:  ', true],
    ['SUMMARY:', true],
    ['SUMMARY::', false],
    ['SUMMARY: The team met.', false],
    ['Summary.', false],
    ['MY SUMMARY', false],
  ])('"%s" is a heading line: %s', (line, heading) => {
    expect(isHeadingLine(line)).toBe(heading)
  })
})
