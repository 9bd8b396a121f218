import { useStore } from '../context';
import { t } from '../../i18n';
import { topNews } from '../../state/news';
import { Ornaments } from '../Ornaments/Ornaments';
import '../panel.css';
import './News.css';

export function News() {
  const store = useStore();
  const items = topNews(store.state.value.news);
  return (
    <section class="panel news" aria-labelledby="news-title">
      <Ornaments />
      <h2 class="panel__title" id="news-title">
        {t('panel.news')}
      </h2>
      <div class="news__list">
        {items.map((item, i) => (
          <button
            type="button"
            key={item.id ?? i}
            class="news__item"
            disabled={!item.url}
            title={item.url || item.title}
            onClick={() => store.bridge.openExternal(item.url)}
          >
            <span class="news__title">{item.title}</span>
            <span class="news__description">{item.description}</span>
          </button>
        ))}
      </div>
    </section>
  );
}
